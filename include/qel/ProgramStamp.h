// Reading back the CRC stamp of a compiled program, to tell whether it changed after
// its compile.
#pragma once

#include <cstdint>
#include <string>

#include "qel/Export.h"
#include "qel/platform.h"

namespace qel {

struct ProgramStamp {
  std::string stored;     // the CRC attribute as written in the file
  uint32_t computed = 0;  // the CRC the compile computes for the program's content
};

// Reads the compiled program `path` and computes the CRC a compile stamps over its
// content. S_OK with `stamp` filled; otherwise `error` says why: STG_E_FILENOTFOUND
// for a file that cannot be read or parsed, E_FAIL for a document that is not a
// compiled program (no Editor element, no CRC attribute).
QEL_API HRESULT ReadProgramStamp(const std::string& path, ProgramStamp& stamp, std::string& error) noexcept;

}  // namespace qel
