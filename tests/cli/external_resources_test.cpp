// What qelc opens and maps while it reads a master program, seen from outside the
// process: with a document type declaration naming an external subset and external
// entities, no subcommand opens any of them (strace); and a master program without a
// declaration is read without the XML library that declarations need ever being
// mapped (the dynamic loader's own account of what it loaded).
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "CliSupport.h"

using namespace clitest;

namespace {

// The master program with a document type declaration before its root element.
std::string WithDoctype(const std::string& doctype) {
  std::string xml = kMaster;
  xml.insert(xml.find("<Editor"), doctype + "\n");
  return xml;
}

// The master loads: the subset and the entity are declared but nothing needs them.
const char kUnneeded[] =
    "<!DOCTYPE Editor SYSTEM \"never-read.dtd\" [ <!ENTITY e SYSTEM \"never-read.txt\"> <!ENTITY f \"&e;\"> ]>";
// With this the master is refused: its content reaches the external entity through
// the other one.
std::string Needing(std::string xml) {
  xml.insert(xml.find("</Workflow>"), "&f;");
  return xml;
}

struct Road {
  const char* name;
  const char* args;  // "master.qel" is the master program
};

const Road kRoads[] = {
    {"features", "features master.qel"},
    {"compile", "compile master.qel -o out.zrf -f b"},
    {"check", "check master.qel"},
    {"report", "report master.qel -f b"},
};

bool StraceUsable() {
  return std::system("strace -f -e trace=open,openat -o /dev/null true >/dev/null 2>&1") == 0;
}

// The paths that the traced run asked to open, whether or not the open succeeded.
std::vector<std::string> OpenedPaths(const std::string& trace) {
  std::vector<std::string> paths;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t call = line.find("open");
    if (call == std::string::npos) continue;
    const std::size_t open = line.find('"', call);
    const std::size_t close = open == std::string::npos ? open : line.find('"', open + 1);
    if (close != std::string::npos) paths.push_back(line.substr(open + 1, close - open - 1));
  }
  return paths;
}

TEST(ExternalResources, NoSubcommandOpensAnythingTheDeclarationNames) {
  if (!StraceUsable()) GTEST_SKIP() << "strace cannot trace here (not installed, or tracing is not permitted)";
  for (const bool needed : {false, true}) {
    for (const Road& road : kRoads) {
      SCOPED_TRACE(std::string(road.name) + (needed ? ", entity needed" : ", entity unneeded"));
      const std::string dir = Dir(std::string("external-") + road.name + (needed ? "-needed" : ""));
      const std::string text = WithDoctype(kUnneeded);
      Write(dir + "/master.qel", needed ? Needing(text) : text);
      Write(dir + "/never-read.txt", "secret");
      Write(dir + "/never-read.dtd", "<!ENTITY secret 'x'>");
      const std::string command = "cd " + Quote(dir) + " && "
                                  // The leak checker of a sanitizer build cannot run under a tracer.
                                  "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" strace -f -qq -e trace=open,openat,openat2,creat -o trace.txt " +
                                  Quote(QELC_PATH) + " " + road.args + " >/dev/null 2>&1";
      const int status = std::system(command.c_str());
      const int exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      EXPECT_EQ(exit, needed ? 1 : 0) << (needed ? "the master program should have been refused" : "it should load");
      const std::string trace = qeltest::ReadFile(dir + "/trace.txt");
      const std::vector<std::string> paths = OpenedPaths(trace);
      ASSERT_FALSE(paths.empty()) << "nothing traced: " << trace;
      bool master = false;
      for (const std::string& path : paths) {
        EXPECT_EQ(path.find("never-read"), std::string::npos) << "opened " << path;
        master = master || path == "master.qel" || path == dir + "/master.qel";
      }
      EXPECT_TRUE(master) << "the master program was not opened under its name:\n" << trace;
    }
  }
}

// Whether the dynamic loader loaded a file whose name holds `part` while qelc ran
// `args` in `dir` (LD_DEBUG=files writes each file it loads, at start and later).
bool Loaded(const std::string& dir, const std::string& args, const std::string& part) {
  const std::string log = dir + "/ld";
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().filename().string().rfind("ld.", 0) == 0) std::filesystem::remove(entry.path());
  const std::string command = "cd " + Quote(dir) + " && LD_DEBUG=files LD_DEBUG_OUTPUT=" + Quote(log) + " " +
                              Quote(QELC_PATH) + " " + args + " >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << args;
  std::string account;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().filename().string().rfind("ld.", 0) == 0) account += qeltest::ReadFile(entry.path().string());
  EXPECT_NE(account.find("file=libc.so"), std::string::npos) << "the loader gave no account: " << account;
  return account.find(part) != std::string::npos;
}

TEST(XmlLibrary, IsLoadedOnlyForAMasterWithADocumentTypeDeclaration) {
  for (const Road& road : kRoads) {
    SCOPED_TRACE(road.name);
    const std::string plain = Dir(std::string("plain-") + road.name);
    Write(plain + "/master.qel", kMaster);
    EXPECT_FALSE(Loaded(plain, road.args, "libxml2")) << "a plain master program mapped the XML library";
    EXPECT_FALSE(Loaded(plain, road.args, "libicu")) << "a plain master program mapped the Unicode library";
    // The same account shows the library when a declaration needs it.
    const std::string declared = Dir(std::string("declared-") + road.name);
    Write(declared + "/master.qel", WithDoctype("<!DOCTYPE Editor [ <!ENTITY w \"W1\"> ]>"));
    EXPECT_TRUE(Loaded(declared, road.args, "libxml2"));
  }
}

// The service's HTTP library and the TLS and compression libraries it is built with
// are loaded by the service program alone: a compile starts without them.
TEST(HttpLibrary, IsLoadedByNoCompile) {
  for (const Road& road : kRoads) {
    SCOPED_TRACE(road.name);
    const std::string dir = Dir(std::string("http-") + road.name);
    Write(dir + "/master.qel", kMaster);
    for (const char* library : {"libcpp-httplib", "libssl", "libcrypto", "libbrotli"})
      EXPECT_FALSE(Loaded(dir, road.args, library)) << road.args << " mapped " << library;
  }
}

}  // namespace
