/*
 * Gives tests a temporary directory, sessions loaded from inline XML and views of their log, and
 * checks the compiled programs they leave behind. WriteTempFile records each path and its content
 * in a map shared under a lock. A listener notes the .zrf files when a test starts and looks again
 * when it ends. New or changed files go to CompiledProgramFault, unless their bytes are still
 * those recorded or do not look like XML. Separate helpers verify a program's CRC stamp and limit
 * the size of files the process writes.
 */
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "OutputCheck.h"
#include "compile/Crc32.h"
#include "document/DocumentIO.h"
#include "document/DocumentSave.h"

namespace qeltest {

const char kSmallProgramBody[] =
    "\t<Harness>\n"
    "\t\t<QELFeatureCodes>\n"
    "\t\t\t<QELFeature name=\"F1\"><![CDATA[P1]]></QELFeature>\n"
    "\t\t</QELFeatureCodes>\n"
    "\t\t<Phases>\n"
    "\t\t\t<Phase name=\"P1\"/>\n"
    "\t\t</Phases>\n"
    "\t\t<PartNumbers/>\n"
    "\t</Harness>\n"
    "\t<Variables/>\n"
    "\t<Workflow/>\n";

namespace fs = std::filesystem;

namespace {

// Lets the listener see whether a directory exists without calling TempDir(), which would create
// one.
bool g_TempDirMade = false;

// What the tests themselves wrote, by path: an earlier output they plant, a program
// they tamper with on purpose. Those are fixtures, not what a compile produced. Tests
// write them from several threads at once.
std::mutex g_FixtureFilesLock;
// Hold g_FixtureFilesLock for as long as the returned map is used; the function itself takes no
// lock.
std::map<std::string, std::string>& FixtureFiles() {
  static std::map<std::string, std::string> files;
  return files;
}

struct TempDirHolder {
  std::string path;
  TempDirHolder() {
    std::string base = (fs::temp_directory_path() / "qeltest-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer ending in NUL.
    std::vector<char> buffer(base.begin(), base.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) std::abort();
    path = buffer.data();
    g_TempDirMade = true;
  }
  ~TempDirHolder() {
    // With an error code remove_all reports a failed removal there instead of throwing out of a
    // destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

}  // namespace

const std::string& TempDir() {
  // Created on the first call, once even if several threads race to it, and removed when statics
  // are destroyed at normal exit.
  static TempDirHolder holder;
  return holder.path;
}

// A name used twice overwrites both the file and its record. The lock covers the map alone, so
// threads must write different names.
std::string WriteTempFile(const std::string& name, const std::string& content) {
  fs::path path = fs::path(TempDir()) / name;
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  std::lock_guard<std::mutex> lock(g_FixtureFilesLock);
  FixtureFiles()[path.string()] = content;
  return path.string();
}

// A file that cannot be opened gives an empty string, the same as an empty file. Binary mode keeps
// CR LF as stored.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::unique_ptr<qel::CQELCompilerBase> LoadSession(const std::string& xml, int32_t logLevel,
                                                   const std::string& fileName) {
  auto session = std::make_unique<qel::CQELCompilerBase>();
  // Set before the load, so that the load's own messages are already filtered by this level.
  session->SetLogLevel(logLevel);
  std::string path = WriteTempFile(fileName, xml);
  HRESULT hr = session->SetQELFileName(path);
  // A failed expectation does not stop here: the caller still receives the session, never null.
  EXPECT_EQ(hr, S_OK) << session->LogText();
  return session;
}

std::vector<std::string> LogLines(const qel::CQELCompilerBase& session) {
  std::vector<std::string> lines;
  const std::string& log = session.LogText();
  std::size_t start = 0;
  // For "a\r\nb\r\n" the pieces start at 0 and 3; start then reaches 6, the size, so no empty
  // piece follows. Empty lines in between are kept.
  while (start < log.size()) {
    std::size_t end = log.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(log.substr(start));
      break;
    }
    lines.push_back(log.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// Matches a whole line, not a part of one, and without its CR LF.
bool LogContains(const qel::CQELCompilerBase& session, const std::string& line) {
  for (const std::string& l : LogLines(session))
    if (l == line) return true;
  return false;
}

std::string Xml(const pugi::xml_node& node) { return qel::SerializeNode(node); }

pugi::xml_node Select(qel::CQELCompilerBase& session, const char* path) {
  return session.SelectSingleNode(session.Root(), path);
}

namespace {

// Every compiled program a test leaves under TempDir() goes through the strict check
// when the test ends: each file named *.zrf that the test created or replaced, unless
// the test wrote it itself. So a test that compiles checks its output without saying
// so, through the library, the command line and the batch alike.
class CompiledProgramWatch : public ::testing::EmptyTestEventListener {
 public:
  // A fresh snapshot per test keeps files left by earlier tests from being checked again.
  void OnTestStart(const ::testing::TestInfo&) override { m_Before = Programs(); }

  void OnTestEnd(const ::testing::TestInfo&) override {
    for (const auto& [path, stamp] : Programs()) {
      auto before = m_Before.find(path);
      if (before != m_Before.end() && before->second == stamp) continue;
      const std::string bytes = ReadFile(path);
      {
        std::lock_guard<std::mutex> lock(g_FixtureFilesLock);
        auto fixture = FixtureFiles().find(path);
        // Skipped only while the bytes equal what WriteTempFile last wrote; a compile that
        // replaces a planted file with other content is checked.
        if (fixture != FixtureFiles().end() && fixture->second == bytes) continue;
      }
      if (!LooksLikeXml(bytes)) continue;
      const std::string fault = CompiledProgramFault(bytes);
      if (!fault.empty()) ADD_FAILURE() << "the compiled program " << path << " is not sound: " << fault;
    }
  }

 private:
  // The inode helps to tell a file replaced by a rename from the old one even when size and time
  // happen to agree.
  struct Stamp {
    fs::file_time_type time;
    std::uintmax_t size;
    std::uintmax_t inode;
    bool operator==(const Stamp& o) const { return time == o.time && size == o.size && inode == o.inode; }
  };

  static std::map<std::string, Stamp> Programs() {
    std::map<std::string, Stamp> found;
    if (!g_TempDirMade) return found;
    std::error_code ec;
    fs::recursive_directory_iterator it(TempDir(), fs::directory_options::skip_permission_denied, ec), end;
    // A failed step sets ec and ends the scan without throwing; what was found so far is returned.
    for (; !ec && it != end; it.increment(ec)) {
      const fs::path& path = it->path();
      // is_regular_file follows links, hence the separate test for a symlink.
      if (path.extension() != ".zrf" || !it->is_regular_file(ec) || it->is_symlink(ec)) continue;
      struct stat info;
      if (::stat(path.c_str(), &info) != 0) continue;
      found[path.string()] = Stamp{fs::last_write_time(path, ec), static_cast<std::uintmax_t>(info.st_size),
                                   static_cast<std::uintmax_t>(info.st_ino)};
    }
    return found;
  }

  std::map<std::string, Stamp> m_Before;
};

// Added once the default printer is in place, so that a fault is reported before the
// test's result line.
struct InstallCompiledProgramWatch : ::testing::Environment {
  // The listener list takes ownership. End events reach listeners in reverse order, so this one
  // runs before the printer.
  void SetUp() override { ::testing::UnitTest::GetInstance()->listeners().Append(new CompiledProgramWatch); }
};
// Initialised before main, which registers the environment in time; googletest owns and deletes
// it.
[[maybe_unused]] ::testing::Environment* const g_Watch =
    ::testing::AddGlobalTestEnvironment(new InstallCompiledProgramWatch);

}  // namespace

::testing::AssertionResult StampMatchesProgram(pugi::xml_node editor) {
  const std::string stamp = editor.attribute("CRC").value();
  // The node is a handle, so the caller's document loses its CRC too, and a second call would find
  // an empty stamp. The text was copied above for that reason.
  editor.remove_attribute("CRC");
  char computed[16];
  std::snprintf(computed, sizeof computed, "0x%08X", qel::ComputeProgramCrc(editor));
  if (stamp == computed) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the stamp is '" << stamp << "', the program's CRC " << computed;
}

// The limit holds for the whole process, so other threads' file writes are bound by it too.
FileSizeLimit::FileSizeLimit(unsigned long bytes) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return;
  m_Before = static_cast<unsigned long>(limit.rlim_cur);
  m_Handler = signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit is lowered; the unchanged hard limit lets the destructor raise it again.
  limit.rlim_cur = bytes;
  m_InForce = setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

FileSizeLimit::~FileSizeLimit() {
  struct rlimit limit;
  if (m_InForce && getrlimit(RLIMIT_FSIZE, &limit) == 0) {
    limit.rlim_cur = m_Before;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Comes after the limit is restored, so that no write meets the lowered limit with the earlier
  // signal handling back in place.
  signal(SIGXFSZ, m_Handler);
}

}  // namespace qeltest
