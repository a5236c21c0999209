// The check every compiled program of the test suite and of the fuzz targets goes
// through: what the tester's strict reader and `qelc verify` would make of the file.
#pragma once

#include <string>

namespace qeltest {

// Empty when `bytes` are well-formed XML 1.0 to expat (an independent, strict parser:
// its own encoding detection, nothing external read; names outside ASCII that only the
// fifth edition allows are settled by libxml2) and the CRC stamped on Editor
// verifies with the engine's routine that `qelc verify` uses; otherwise what is wrong.
std::string CompiledProgramFault(const std::string& bytes);

// Whether `bytes` begin as an XML document written by the compiler can: a byte-order
// mark or '<' (also as the first UTF-16 unit). The atomic-save tests write plain bytes
// under names ending in .zrf; those are no programs.
bool LooksLikeXml(const std::string& bytes);

}  // namespace qeltest
