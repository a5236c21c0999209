// What the fuzz targets share: the layout of a fuzz input (a master program followed
// by an optional trailer that drives the host calls), the host session run with every
// invariant checked, and a failure report that stops the fuzzer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qelfuzz {

// The master program and the trailer are separated by the last occurrence of this
// line. Without it the whole input is the master program and the defaults apply.
inline constexpr const char kTrailerMarker[] = "\n#QELFUZZ#\n";

// What the trailer asks of the host, line by line:
//   line 1: flag letters (below); line 2: the option text of CompileEx;
//   further lines: "$NAME=value" for SetProgramVar, anything else one row of the
//   floating-pin table with its cells separated by '|'.
// Flags: W warnings as errors; N missing codes are errors; a digit or '-' the log
// level (0..3, '-' for -1); K every second code is also a kit; H select only the
// first half of the codes; X add a code the catalogue does not know; E select no code;
// P an output file exists before the compile; R compile a second time without
// reloading; C Compile instead of CompileEx; U a one-dimensional floating-pin array;
// B lower bounds of 1 in the floating-pin table; D the output directory is missing;
// O the output path is a directory; T the catalogue codes are selected in reverse.
struct HostScript {
  std::string flags = "2";
  std::string options;
  std::vector<std::pair<std::string, std::string>> variables;
  std::vector<std::vector<std::string>> pinRows;
};

struct FuzzInput {
  std::string master;
  HostScript script;
  bool hasTrailer = false;
};

FuzzInput SplitInput(const uint8_t* data, std::size_t size);
std::string JoinInput(const std::string& master, const HostScript& script);
std::string FormatTrailer(const HostScript& script);

// Runs the host's calls for one input against a fresh session and checks every
// invariant: no exception escapes, every failure has its error line, a failed compile
// leaves the output as it was, a successful compile's output loads and verifies.
void RunHostScript(const FuzzInput& input);

// Reports a broken invariant with the context and stops the process (a fuzzer finding).
[[noreturn]] void Fail(const std::string& what, const std::string& context = std::string());
inline void Check(bool condition, const char* what, const std::string& context = std::string()) {
  if (!condition) Fail(what, context);
}

// A directory of this process's own, created on first use and removed at exit.
const std::string& ScratchDir();
// Removes every entry of `dir` (not the directory itself).
void EmptyDirectory(const std::string& dir);
std::vector<std::string> ListDirectory(const std::string& dir);

}  // namespace qelfuzz
