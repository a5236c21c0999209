// Shared helpers of the test programs: temporary files, sessions loaded from inline
// XML, log lines and node serialisation.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "session/CQELCompilerBase.h"

namespace qeltest {

// The children of Editor in a master program with one feature code (F1) and one
// phase (P1), indented with tabs, each on a line of its own.
extern const char kSmallProgramBody[];

// A fresh directory for this test program (removed at exit).
const std::string& TempDir();
// Writes `content` to TempDir()/name (sub-directories created) and gives the path.
std::string WriteTempFile(const std::string& name, const std::string& content);
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);

// A session with `xml` loaded as its master program (written to a temporary file
// named `fileName`), at log level `logLevel`. Fails the calling test if the load fails.
std::unique_ptr<qel::CQELCompilerBase> LoadSession(const std::string& xml, int32_t logLevel = qel::LEVEL_ALL,
                                                   const std::string& fileName = "master.qel");

// Whether the CRC attribute of `editor` is the program's own stamp: the attribute is
// taken off and the CRC of what is left computed, as a verifier does.
::testing::AssertionResult StampMatchesProgram(pugi::xml_node editor);

// The log split at CR LF, without the line ends (a trailing empty piece dropped).
std::vector<std::string> LogLines(const qel::CQELCompilerBase& session);
bool LogContains(const qel::CQELCompilerBase& session, const std::string& line);

// While it lives, a file this process writes may grow to `bytes` only: a write past
// that fails (EFBIG) instead of ending the process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(unsigned long bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool InForce() const { return m_InForce; }

 private:
  bool m_InForce = false;
  unsigned long m_Before = 0;
  void (*m_Handler)(int) = nullptr;
};

// The raw serialisation of a node (what the output file holds for it).
std::string Xml(const pugi::xml_node& node);
// The node that a child-step path selects in the session's document, e.g. "/Editor/Workflow".
pugi::xml_node Select(qel::CQELCompilerBase& session, const char* path);

}  // namespace qeltest
