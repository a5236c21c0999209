// The compiler as values: a variant is a struct, a compile gives a Result with a
// std::error_code and its diagnostics as records, and a Master is loaded once and
// compiles many variants. Beneath it runs the same engine, in the same order of calls,
// as `qelc compile`: a program compiled here is byte for byte the one the command line
// writes for the same variant.
//
//   qel::Variant v;
//   v.features = {"BASE", "LHD"};
//   v.variables["$CTN"] = "4711";
//   qel::Result r = qel::Compile("harness.qel", v, "variant-a.zrf");
//   if (!r.ok()) for (const qel::Diagnostic& d : r.diagnostics) std::cerr << d.message << '\n';
//
// Nothing here throws: running out of memory is a Result with E_OUTOFMEMORY. C++17.
// The library installs its allocator into the process-wide pugixml before main, for a
// host's own documents too: see qel/IQELCompiler4.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "qel/Diagnostic.h"
#include "qel/Export.h"

namespace qel {

class SharedMaster;

// ---- Result codes ----

// The category of the compiler's result codes: name() is "qel", a code's value is the
// 32-bit result code the engine returns (0 is S_OK) and message() its name. Codes
// that have a portable meaning compare equal to it: STG_E_FILENOTFOUND ==
// std::errc::no_such_file_or_directory, E_OUTOFMEMORY == std::errc::not_enough_memory.
QEL_API const std::error_category& result_category() noexcept;

// "S_OK", "E_FAIL", "STG_E_FILENOTFOUND", ...; a code without a name is given in
// hexadecimal, "0x80041234".
QEL_API std::string ResultName(std::int32_t code);

// The error_code of a result code, in result_category().
inline std::error_code make_result_code(std::int32_t code) noexcept { return {code, result_category()}; }

// ---- A variant, a result ----

// How much goes into a Result's log (the levels of the session's log).
enum class LogLevel { Error = 0, Warning = 1, All = 2, Debug = 3 };

struct Variant {
  std::vector<std::string> features;  // feature codes, in order
  std::vector<std::string> kits;      // kit codes: missing from the master they only warn
  // Program and part-number variables, "$CTN" -> "777", "$PRT" -> "DH-200-013"; set
  // in the order of their names.
  std::map<std::string, std::string> variables;
  // The floating-pin table: phase (or feature code with option 'f'), wire, fixture,
  // pin. Empty: no table is given.
  std::vector<std::array<std::string, 4>> floating_pins;
  std::string options;       // the compile option text: "a", "f", "s-", "as-", ...
  std::string program_name;  // handed to the compiler; the program does not carry it
  bool warnings_as_errors = false;
  // A feature code (not a kit) that the master lacks fails the compile; otherwise it
  // is a warning.
  bool missing_feature_error = false;
  // The compile succeeds only when it does all it is asked for: it fails with E_FAIL,
  // and writes nothing, on any warning of the compiler (an unknown feature code or
  // kit, an unknown variable, ...), which then counts among the Result's errors, on a
  // kit that no feature code of the variant names, and on a floating-pin row the
  // compile would pass over (an error from the check of the table, its row the
  // diagnostic's line in the file "floating pins"). The log stays the engine's own:
  // it still calls them warnings, and it holds them even at LogLevel::Error. A
  // strict compile to a file compiles twice, first in memory to see the warnings;
  // the Result of a success is that of the second compile, the one that wrote.
  bool strict = false;
  LogLevel log_level = LogLevel::Warning;  // what the command line shows by default
};

struct Result {
  std::error_code code;  // in result_category(); S_OK on success
  std::string status;    // the status text of a successful compile: "Compile complete with ..."
  std::string log;       // the session's log, CRLF line ends, at the variant's log level
  // What the engine recorded, in the order of the log; a failing Result has at least
  // one error among them.
  std::vector<Diagnostic> diagnostics;

  bool ok() const noexcept { return code.value() == 0; }
};

// Compiles one variant of the master program `master` into the file `output`, with
// the calls `qelc compile` makes. A relative path is taken from the working directory,
// and the absolute one is what the log and the program's header show.
QEL_API Result Compile(const std::string& master, const Variant& variant, const std::string& output) noexcept;
// The same without writing: on success `program` holds the bytes the compile would
// have written (it is left alone on failure).
QEL_API Result CompileToMemory(const std::string& master, const Variant& variant,
                               std::string& program) noexcept;

// ---- A master loaded once ----

// A master program read and checked once; every compile parses its own copy, so one
// Master serves any number of variants, from any number of threads at once. Moving
// leaves the moved-from Master unloaded.
class QEL_API Master {
 public:
  Master() noexcept;
  ~Master();
  Master(Master&& other) noexcept;
  Master& operator=(Master&& other) noexcept;
  Master(const Master&) = delete;
  Master& operator=(const Master&) = delete;

  // Reads and parses `path` (relative to the working directory). On failure the
  // Master is unloaded and the Result says why.
  Result Load(const std::string& path) noexcept;
  // The master program from memory; `name` stands for the file in the log and in the
  // compiled program's header.
  Result LoadBytes(const std::string& name, const std::string& bytes) noexcept;

  bool Loaded() const noexcept;
  // The name the log and the programs give it (the absolute path of a file).
  const std::string& Name() const noexcept;
  // The feature codes of the catalogue, in the order `qelc features` lists them.
  const std::vector<std::string>& Features() const noexcept;

  // A compile of an unloaded Master fails with STG_E_FILENOTFOUND, as a session's
  // compile without a master program does.
  Result Compile(const Variant& variant, const std::string& output) const noexcept;
  Result CompileToMemory(const Variant& variant, std::string& program) const noexcept;

 private:
  std::shared_ptr<const SharedMaster> m_Shared;
  std::shared_ptr<const std::string> m_Bytes;  // the text of LoadBytes, for a strict compile's check
  std::vector<std::string> m_Features;
};

// ---- Checking a master program ----

struct CheckOptions {
  // The floating-pin table to check against the master, when there is one.
  std::optional<std::vector<std::array<std::string, 4>>> floating_pins;
  // The name its diagnostics give the table; rows count from 1 as its lines.
  std::string floating_pins_name = "floating pins";
  std::string options;  // the compile option text the table is read with
  // Variants to compile in memory, for the faults only some variants meet; their
  // diagnostics count variants from 1 as lines of a file named `variants_name`. A
  // variant's log level and program name do not matter here.
  std::vector<Variant> variants;
  std::string variants_name = "variants";
  unsigned jobs = 0;  // variants compiled at a time; 0: the library decides
};

// What `qelc check` reports for `master`: every fault at its file, line and column,
// sorted. A master that cannot be read is a diagnostic of its own, and so is a name
// holding a NUL character, the master's or a variant's (at the variant's line), which
// is then all the check reports.
QEL_API std::vector<Diagnostic> Check(const std::string& master, const CheckOptions& options = {}) noexcept;

}  // namespace qel

