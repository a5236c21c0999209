// Result codes by name, and the error category that carries them in a std::error_code.
// The command line prints the same names (qelc's "E_FAIL 0x80004005").
#include <cstdint>
#include <cstdio>
#include <string>
#include <system_error>

#include "qel/platform.h"
#include "qel/qel.h"

namespace qel {

namespace {

struct NamedResult {
  uint32_t value;
  const char* name;
};

const NamedResult kResultNames[] = {
    {0x00000000u, "S_OK"},
    {0x00000001u, "S_FALSE"},
    {0x80004001u, "E_NOTIMPL"},
    {0x80004003u, "E_POINTER"},
    {0x80004005u, "E_FAIL"},
    {0x80070005u, "E_ACCESSDENIED"},
    {0x8007000Eu, "E_OUTOFMEMORY"},
    {0x80070057u, "E_INVALIDARG"},
    {0x80030002u, "STG_E_FILENOTFOUND"},
    {0x80030003u, "STG_E_PATHNOTFOUND"},
    {0x80030005u, "STG_E_ACCESSDENIED"},
    {0x8003001Du, "STG_E_WRITEFAULT"},
    {0x80030070u, "STG_E_MEDIUMFULL"},
    {0x800300FFu, "STG_E_INVALIDFLAG"},
    {0x80070002u, "ERROR_FILE_NOT_FOUND"},
    {0x80070003u, "ERROR_PATH_NOT_FOUND"},
    {0x80070020u, "ERROR_SHARING_VIOLATION"},
    {0x80070070u, "ERROR_DISK_FULL"},
    {0x800700CEu, "ERROR_FILENAME_EXCED_RANGE"},
    {0x800700DFu, "ERROR_FILE_TOO_LARGE"},
};

// The portable meaning of a code, where it has one.
struct PortableResult {
  uint32_t value;
  std::errc condition;
};

const PortableResult kPortable[] = {
    {0x80070005u, std::errc::permission_denied},
    {0x8007000Eu, std::errc::not_enough_memory},
    {0x80070057u, std::errc::invalid_argument},
    {0x80004001u, std::errc::function_not_supported},
    {0x80030002u, std::errc::no_such_file_or_directory},
    {0x80030003u, std::errc::no_such_file_or_directory},
    {0x80030005u, std::errc::permission_denied},
    {0x8003001Du, std::errc::io_error},
    {0x80030070u, std::errc::no_space_on_device},
    {0x80070002u, std::errc::no_such_file_or_directory},
    {0x80070003u, std::errc::no_such_file_or_directory},
    {0x80070020u, std::errc::device_or_resource_busy},
    {0x80070070u, std::errc::no_space_on_device},
    {0x800700CEu, std::errc::filename_too_long},
    {0x800700DFu, std::errc::file_too_large},
};

class ResultCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "qel"; }
  std::string message(int code) const override { return ResultName(static_cast<std::int32_t>(code)); }
  std::error_condition default_error_condition(int code) const noexcept override {
    for (const PortableResult& p : kPortable)
      if (p.value == static_cast<uint32_t>(code)) return std::make_error_condition(p.condition);
    return std::error_condition(code, *this);
  }
};

}  // namespace

const std::error_category& result_category() noexcept {
  static const ResultCategory category;
  return category;
}

std::string ResultName(std::int32_t code) {
  const uint32_t value = static_cast<uint32_t>(code);
  for (const NamedResult& named : kResultNames)
    if (named.value == value) return named.name;
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(value));
  return hex;
}

}  // namespace qel
