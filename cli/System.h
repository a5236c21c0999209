// The few things qelc needs from the operating system beyond the standard library,
// behind one small interface so the command line builds for Windows too.
#pragma once

#include <cstdio>
#include <string>

namespace qelc {

// True when `stream` (stdout or stderr) is a terminal.
bool IsTerminal(std::FILE* stream);

// Makes the terminal behind `stream` understand colour escapes; false when it cannot
// (a Windows console that predates them). Call only for a terminal.
bool EnableColourEscapes(std::FILE* stream);

// True when the environment variable `name` is set to a non-empty text.
bool EnvironmentSet(const char* name);

// Reads the whole of standard input as bytes. False on a read error.
bool ReadStandardInput(std::string& bytes);

// Writes `bytes` to standard output unchanged (no line-end translation). False when
// the write fails.
bool WriteStandardOutput(const std::string& bytes);

// True when both paths name one existing file: the same file through a link, a hard
// link or another spelling of the path.
bool SameExistingFile(const std::string& a, const std::string& b);

}  // namespace qelc
