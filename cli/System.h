// The few things qelc needs from the operating system beyond the standard library,
// behind one small interface so the command line builds for Windows too.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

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

// Replaces the process with the program `name` that stands in the running qelc's own
// directory, given `args` (after its name) and `environment` set on top of this one's
// (an empty value unsets the variable). Returns only when that fails, with the reason.
std::string RunBeside(const std::string& name, const std::vector<std::string>& args,
                      const std::vector<std::pair<std::string, std::string>>& environment);

// True when the process may create files in the directory `path`. On Windows, where
// the permission bits say little, any existing directory counts.
bool DirectoryWritable(const std::string& path);

// True when both paths name one existing file: the same file through a link, a hard
// link or another spelling of the path.
bool SameExistingFile(const std::string& a, const std::string& b);

// Where writing `path` puts a file: the identity of the directory it is in (device
// and inode, or volume and file index; the directory as the system finds it, through
// links and any spelling) and the name in it. Two paths with the same place write
// one file, whether the file exists yet or not. Empty when the directory cannot be
// found or the path names no file in it ("dir/", "..").
std::string WritePlace(const std::string& path);
// The identity of the existing file `path` names, through links; empty when there is
// none.
std::string ExistingFileIdentity(const std::string& path);

}  // namespace qelc
