// The atomic save, watched from outside with inotify: the temporary is a new file
// with an unpredictable name in the target's directory, it is gone after every
// failure, and a compile writes no file but its output and that temporary.
#include <gtest/gtest.h>

#if defined(__linux__)

#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "document/DocumentIO.h"
#include "document/DocumentSave.h"
#include "session/CQELCompilerBase.h"

using namespace qel;
namespace fs = std::filesystem;

namespace {

constexpr HRESULT kAccessDenied = static_cast<HRESULT>(0x80070005u);
constexpr HRESULT kFileTooLarge = static_cast<HRESULT>(0x800700DFu);

struct Event {
  std::string dir, name;
  uint32_t mask;
};

// Records what happens in a few directories until it is read.
class Watch {
 public:
  explicit Watch(const std::vector<std::string>& dirs) {
    m_Fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(m_Fd, 0);
    for (const std::string& d : dirs) {
      int wd = inotify_add_watch(m_Fd, d.c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                                      IN_MOVED_TO | IN_DELETE | IN_ATTRIB);
      EXPECT_GE(wd, 0) << d;
      m_Dirs[wd] = d;
    }
  }
  ~Watch() { close(m_Fd); }
  std::vector<Event> Read() {
    std::vector<Event> events;
    alignas(inotify_event) char buffer[1 << 16];
    ssize_t n;
    while ((n = read(m_Fd, buffer, sizeof buffer)) > 0) {
      for (char* p = buffer; p < buffer + n;) {
        auto* e = reinterpret_cast<inotify_event*>(p);
        events.push_back(Event{m_Dirs[e->wd], e->len ? e->name : "", e->mask});
        p += sizeof(inotify_event) + e->len;
      }
    }
    return events;
  }
  std::set<std::string> Created(const std::vector<Event>& events) const {
    std::set<std::string> names;
    for (const Event& e : events)
      if (e.mask & IN_CREATE) names.insert(e.name);
    return names;
  }

 private:
  int m_Fd = -1;
  std::map<int, std::string> m_Dirs;
};

std::string FreshDir(const std::string& name) {
  std::string dir = qeltest::TempDir() + "/atomic-save/" + name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

std::set<std::string> Listing(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// The temporary has no name while it is written where the file system allows that
// (a killed compile then leaves nothing); it gets a short one only to be renamed.
// Either way its name is never the target's and never the same twice.
const std::regex kTemporaryName(R"(\.qelc-[a-z0-9]{8}\.tmp)");
// How the kernel names a file without a name in the events of its directory: "#" and
// the inode number.
bool IsUnnamed(const std::string& name) {
  return name.size() > 1 && name[0] == '#' && name.find_first_not_of("0123456789", 1) == std::string::npos;
}

TEST(AtomicSave, EachSaveWritesANewTemporaryWithAnUnpredictableNameBesideTheTarget) {
  const std::string dir = FreshDir("names");
  const std::string target = dir + "/out.zrf";
  Watch watch({dir});
  for (int i = 0; i < 3; ++i) ASSERT_EQ(WriteFileAtomically(target, "content " + std::to_string(i)), S_OK);
  std::vector<Event> events = watch.Read();

  std::set<std::string> created = watch.Created(events);
  ASSERT_EQ(created.size(), 3u) << "three saves, three different temporaries";
  for (const std::string& name : created) EXPECT_TRUE(std::regex_match(name, kTemporaryName)) << name;
  // Each temporary is written, then renamed to the target; nothing else is touched.
  for (const Event& e : events) {
    if (e.mask & IN_MOVED_TO) EXPECT_EQ(e.name, "out.zrf");
    else EXPECT_TRUE(IsUnnamed(e.name) || created.count(e.name)) << "an event on " << e.name;
  }
  EXPECT_EQ(Listing(dir), std::set<std::string>{"out.zrf"});
  EXPECT_EQ(qeltest::ReadFile(target), "content 2");
}

TEST(AtomicSave, AWriteThatFailsLeavesNoTemporaryAndKeepsTheTarget) {
  const std::string dir = FreshDir("write-fails");
  const std::string target = dir + "/out.zrf";
  qeltest::WriteTempFile("atomic-save/write-fails/out.zrf", "old");
  Watch watch({dir});

  // Files may grow to 64 bytes only: writing the temporary fails half-way.
  HRESULT hr = S_OK;
  {
    qeltest::FileSizeLimit limit(64);
    ASSERT_TRUE(limit.InForce());
    hr = WriteFileAtomically(target, std::string(2u << 20, 'x'));
  }

  EXPECT_TRUE(FAILED(hr));
  std::vector<Event> events = watch.Read();
  // A named temporary is removed again; an unnamed one never shows.
  for (const std::string& name : watch.Created(events)) {
    bool deleted = false;
    for (const Event& e : events) deleted = deleted || ((e.mask & IN_DELETE) && e.name == name);
    EXPECT_TRUE(deleted) << name << " was made and not removed";
  }
  EXPECT_EQ(Listing(dir), std::set<std::string>{"out.zrf"});
  EXPECT_EQ(qeltest::ReadFile(target), "old");
}

struct Refused {
  const char* name;
  void (*prepare)(const std::string& target);
  HRESULT result;
};

// Targets that are not replaced: no temporary is even made, and what was there stays.
const Refused kRefused[] = {
    {"ADirectory", [](const std::string& t) { fs::create_directory(t); }, kAccessDenied},
    {"AReadOnlyFile",
     [](const std::string& t) {
       qeltest::WriteTempFile(t.substr(qeltest::TempDir().size() + 1), "read only");
       chmod(t.c_str(), 0444);
     },
     kAccessDenied},
    {"APipe", [](const std::string& t) { ASSERT_EQ(mkfifo(t.c_str(), 0644), 0); }, kAccessDenied},
};

class RefusedTarget : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedTarget, IsLeftAsItWas) {
  const std::string dir = FreshDir(GetParam().name);
  const std::string target = dir + "/out.zrf";
  GetParam().prepare(target);
  struct stat before;
  ASSERT_EQ(lstat(target.c_str(), &before), 0);
  Watch watch({dir});
  EXPECT_EQ(WriteFileAtomically(target, "new"), GetParam().result);
  EXPECT_TRUE(watch.Read().empty()) << "nothing was written in the directory";
  struct stat after;
  ASSERT_EQ(lstat(target.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(Listing(dir), std::set<std::string>{"out.zrf"});
}

INSTANTIATE_TEST_SUITE_P(Targets, RefusedTarget, ::testing::ValuesIn(kRefused),
                         [](const ::testing::TestParamInfo<Refused>& info) { return std::string(info.param.name); });

// What the replaced file was is what the new one is: its permission bits, and its
// owner and group where the process may set them (as root).
struct KeptMode {
  const char* name;
  mode_t mode;
};

const KeptMode kKeptModes[] = {{"OwnerOnly", 0600}, {"GroupReadable", 0640}, {"Everyone", 0666}, {"Executable", 0750}};

class KeepsMode : public ::testing::TestWithParam<KeptMode> {};

TEST_P(KeepsMode, OfTheReplacedFile) {
  const std::string dir = FreshDir(std::string("mode-") + GetParam().name);
  const std::string target = dir + "/out.zrf";
  qeltest::WriteTempFile("atomic-save/mode-" + std::string(GetParam().name) + "/out.zrf", "old");
  ASSERT_EQ(chmod(target.c_str(), GetParam().mode), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(target.c_str(), 4321, 4322), 0);
  }
  ASSERT_EQ(WriteFileAtomically(target, "new"), S_OK);
  struct stat after;
  ASSERT_EQ(stat(target.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, GetParam().mode);
  if (root) {
    EXPECT_EQ(after.st_uid, 4321u);
    EXPECT_EQ(after.st_gid, 4322u);
  }
  EXPECT_EQ(qeltest::ReadFile(target), "new");
}

INSTANTIATE_TEST_SUITE_P(Modes, KeepsMode, ::testing::ValuesIn(kKeptModes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AtomicSave, ATargetTheProcessCouldNotOpenForWritingIsRefusedThoughTheDirectoryIsWritable) {
  if (geteuid() != 0) GTEST_SKIP() << "needs a file of another user: run as root";
  // A directory of its own under /tmp, so the other user can reach it.
  char pattern[] = "/tmp/qel-foreign-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
  const std::string target = dir + "/out.zrf";
  {
    std::FILE* f = std::fopen(target.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("root's", f);
    std::fclose(f);
  }
  ASSERT_EQ(chmod(target.c_str(), 0644), 0);
  // A child that is somebody else tries to replace root's file.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    // The directory lets it make files of its own: only the target's own mode refuses.
    if (WriteFileAtomically(dir + "/mine.zrf", "mine") != S_OK) _exit(2);
    _exit(WriteFileAtomically(target, "not root's") == kAccessDenied ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not refused, 2: the directory refused, 3: could not change user";
  EXPECT_EQ(qeltest::ReadFile(target), "root's");
  EXPECT_EQ(Listing(dir), (std::set<std::string>{"mine.zrf", "out.zrf"}));
  fs::remove_all(dir);
}

TEST(AtomicSave, ASymbolicLinkIsReplacedNotFollowed) {
  const std::string dir = FreshDir("link");
  const std::string pointed = qeltest::WriteTempFile("atomic-save/link/elsewhere.txt", "elsewhere");
  const std::string target = dir + "/out.zrf";
  ASSERT_EQ(symlink("elsewhere.txt", target.c_str()), 0);
  ASSERT_EQ(WriteFileAtomically(target, "new"), S_OK);
  struct stat after;
  ASSERT_EQ(lstat(target.c_str(), &after), 0);
  EXPECT_TRUE(S_ISREG(after.st_mode)) << "the link itself became the new file";
  EXPECT_EQ(qeltest::ReadFile(target), "new");
  EXPECT_EQ(qeltest::ReadFile(pointed), "elsewhere");
}

TEST(AtomicSave, ATargetNameNearTheLimitStillLeavesRoomForTheTemporary) {
  const std::string dir = FreshDir("long-name");
  const std::string target = dir + "/" + std::string(251, 'n') + ".zrf";  // 255 bytes
  ASSERT_EQ(WriteFileAtomically(target, "new"), S_OK);
  EXPECT_EQ(qeltest::ReadFile(target), "new");
  EXPECT_EQ(Listing(dir).size(), 1u);
}

TEST(AtomicSave, AProcessKilledWhileItWritesLeavesTheTargetAndAtMostARecognisableTemporary) {
  const std::string dir = FreshDir("killed");
  const std::string target = qeltest::WriteTempFile("atomic-save/killed/out.zrf", "old");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    AtomicFile file;
    if (file.Open(target) != S_OK) _exit(1);
    std::string half(3u << 20, 'x');
    file.Write(half.data(), half.size());
    raise(SIGKILL);  // half-way, as a user's kill or a crash would stop it
    _exit(2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended otherwise: " << status;
  EXPECT_EQ(qeltest::ReadFile(target), "old");
  // Nothing where the file system keeps the temporary unnamed; otherwise only a file
  // whose name says what it is.
  int probe = open(dir.c_str(), O_TMPFILE | O_WRONLY, 0600);
  if (probe >= 0) {
    close(probe);
    EXPECT_EQ(Listing(dir), std::set<std::string>{"out.zrf"});
  }
  for (const std::string& name : Listing(dir))
    EXPECT_TRUE(name == "out.zrf" || std::regex_match(name, kTemporaryName)) << name;
}

// ---- The blocks, the writer thread and the watcher ----

// What a watcher is shown: the bytes, and each mark with the count of bytes before it.
// Its room is made beforehand, as a watcher may not allocate.
struct Recorder final : ByteWatcher {
  explicit Recorder(std::size_t room) {
    bytes.reserve(room);
    marks.reserve(64);
  }
  void Bytes(const char* data, std::size_t size) override { bytes.append(data, size); }
  void Marked(int tag) override { marks.emplace_back(bytes.size(), tag); }
  std::string bytes;
  std::vector<std::pair<std::size_t, int>> marks;
};

// Bytes whose order shows: a block written twice, dropped or out of place changes them.
std::string Pattern(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(i * 131 + i / 4093);
  return text;
}

struct BlockCase {
  const char* name;
  std::size_t size;   // of the whole file
  std::size_t piece;  // of each Write
  std::vector<std::size_t> marks;  // where the writer marks, in order
  bool onAThread;
};

const BlockCase kBlockCases[] = {
    // A file of one block is written at the commit, without a thread.
    {"Small", 100000, 777, {0, 5, 5, 99999, 100000}, false},
    {"ManyBlocksInSmallPieces", (3u << 20) + 12345, 2048, {0, 300, (1u << 20) + 1, 3u << 20}, true},
    // Pieces larger than a block are cut into blocks.
    {"PiecesLargerThanABlock", 5u << 20, (1u << 20) + 3, {(2u << 20) + 7}, true},
    // More marks in one block than a block holds.
    {"MarksCrowdedIntoOneBlock", 2u << 20, 1000, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110}, true},
};

class Blocks : public ::testing::TestWithParam<BlockCase> {};

TEST_P(Blocks, TheFileAndTheWatcherGetEveryByteInOrderAndTheMarksInTheirPlaces) {
  const BlockCase& c = GetParam();
  const std::string dir = FreshDir(std::string("blocks-") + c.name);
  const std::string target = dir + "/out.zrf";
  const std::string data = Pattern(c.size);
  Recorder recorder(c.size);
  std::vector<std::pair<std::size_t, int>> expectedMarks;

  AtomicFile file;
  ASSERT_EQ(file.Open(target), S_OK);
  file.Watch(&recorder);
  std::size_t at = 0, nextMark = 0;
  while (at < c.size || nextMark < c.marks.size()) {
    if (nextMark < c.marks.size() && c.marks[nextMark] == at) {
      file.Mark(static_cast<int>(nextMark));
      expectedMarks.emplace_back(at, static_cast<int>(nextMark));
      ++nextMark;
      continue;
    }
    std::size_t end = std::min(c.size, at + c.piece);
    if (nextMark < c.marks.size()) end = std::min(end, c.marks[nextMark]);
    file.Write(data.data() + at, end - at);
    at = end;
  }
  file.Watch(nullptr);
  // One patch early in the file, one in its last bytes.
  file.Patch(3, "ABCD", 4);
  file.Patch(c.size - 5, "wxyz", 4);
  ASSERT_EQ(file.Commit(), S_OK);

  EXPECT_EQ(file.WroteOnAThread(), c.onAThread);
  EXPECT_TRUE(recorder.bytes == data) << "the watcher saw " << recorder.bytes.size() << " bytes of " << c.size;
  EXPECT_EQ(recorder.marks, expectedMarks);
  std::string expected = data;
  expected.replace(3, 4, "ABCD");
  expected.replace(c.size - 5, 4, "wxyz");
  EXPECT_TRUE(qeltest::ReadFile(target) == expected) << "the file differs from what was written";
  EXPECT_EQ(Listing(dir), std::set<std::string>{"out.zrf"});
}

INSTANTIATE_TEST_SUITE_P(Sizes, Blocks, ::testing::ValuesIn(kBlockCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Whether the failing write is the commit's own or one on the writer thread, the
// commit gives the same code, the temporary goes and the target stays; the watcher
// is shown every byte all the same.
struct FailingWrite {
  const char* name;
  std::size_t size;
};

class WriteFails : public ::testing::TestWithParam<FailingWrite> {};

TEST_P(WriteFails, WhereverItFailsTheCommitSaysSoAndTheWatcherSeesEverything) {
  const std::string dir = FreshDir(std::string("write-fails-") + GetParam().name);
  const std::string target =
      qeltest::WriteTempFile("atomic-save/write-fails-" + std::string(GetParam().name) + "/out.zrf", "old");
  const std::string data = Pattern(GetParam().size);
  Recorder recorder(data.size());

  AtomicFile file;
  HRESULT opened = E_FAIL, committed = S_OK;
  {
    qeltest::FileSizeLimit limit(4096);
    ASSERT_TRUE(limit.InForce());
    opened = file.Open(target);
    file.Watch(&recorder);
    for (std::size_t at = 0; at < data.size(); at += 65536)
      file.Write(data.data() + at, std::min<std::size_t>(65536, data.size() - at));
    file.Watch(nullptr);
    committed = file.Commit();
  }

  ASSERT_EQ(opened, S_OK);
  EXPECT_EQ(committed, kFileTooLarge) << "a file too large for the limit (EFBIG)";
  EXPECT_TRUE(recorder.bytes == data) << "the watcher saw " << recorder.bytes.size() << " bytes of " << data.size();
  EXPECT_EQ(qeltest::ReadFile(target), "old");
  EXPECT_EQ(Listing(dir), std::set<std::string>{"out.zrf"});
}

INSTANTIATE_TEST_SUITE_P(Places, WriteFails,
                         ::testing::Values(FailingWrite{"AtTheCommit", 100000}, FailingWrite{"OnTheWriterThread", 3u << 20}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AtomicSave, ANameWithANulIsRefusedAndTheFileItsPrefixNamesIsLeft) {
  const std::string dir = FreshDir("nul");
  const std::string victim = qeltest::WriteTempFile("atomic-save/nul/victim", "keep");
  EXPECT_EQ(WriteFileAtomically(victim + std::string("\0.zrf", 5), "new"), E_INVALIDARG);
  EXPECT_EQ(qeltest::ReadFile(victim), "keep");
  EXPECT_EQ(Listing(dir), std::set<std::string>{"victim"});
}

const char* kProgram =
    "<?xml version=\"1.0\"?>\n<!-- h -->\n<Editor audit=\"1\">\n\t<Harness>\n\t\t<QELFeatureCodes>\n\t\t\t"
    "<QELFeature name=\"F\"><![CDATA[P]]></QELFeature>\n\t\t</QELFeatureCodes>\n\t\t<Phases>\n\t\t\t"
    "<Phase name=\"P\"><GroupInfo><![CDATA[1,2,W,x]]></GroupInfo></Phase>\n\t\t</Phases>\n\t</Harness>\n\t"
    "<Variables/>\n\t<Workflow>\n\t\t<Test cell=\"1\" phase=\"P\"><OnAbort next=\"1\"/></Test>\n\t</Workflow>\n"
    "</Editor>\n";

// Loads, selects and compiles into `output`; gives the compile's result.
HRESULT CompileInto(CQELCompilerBase& s, const std::string& master, const std::string& output) {
  s.SetLogLevel(LEVEL_ALL);
  EXPECT_EQ(s.SetQELFileName(master), S_OK) << s.LogText();
  StringArray codes = StringArray::List({"F"});
  EXPECT_EQ(s.SetFeatureList(&codes), S_OK);
  s.SetSaveFileName(output);
  std::string status;
  return s.CompileEx(status, "");
}

TEST(AtomicSave, ACompileWritesNothingButItsOutputAndTheTemporary) {
  const std::string in = FreshDir("compile-in");
  const std::string out = FreshDir("compile-out");
  const std::string master = in + "/master.qel";
  qeltest::WriteTempFile("atomic-save/compile-in/master.qel", kProgram);
  std::string cwd = fs::current_path().string();
  Watch watch({in, out, cwd, qeltest::TempDir()});

  CQELCompilerBase s;
  ASSERT_EQ(CompileInto(s, master, out + "/out.zrf"), S_OK) << s.LogText();
  std::vector<Event> events = watch.Read();
  for (const Event& e : events) {
    if (e.dir == qeltest::TempDir() && e.name == "atomic-save") continue;  // the test's own directories
    EXPECT_EQ(e.dir, out) << "an event on " << e.dir << "/" << e.name;
    EXPECT_TRUE(e.name == "out.zrf" || IsUnnamed(e.name) || std::regex_match(e.name, kTemporaryName))
        << e.name;
  }
  EXPECT_EQ(Listing(out), std::set<std::string>{"out.zrf"});
  EXPECT_EQ(Listing(in), std::set<std::string>{"master.qel"});
}

// A file-size limit with the signal it raises left as it is by default: the save keeps
// its writes below the limit instead of being killed, fails with the platform's "file
// too large" and names the file, and the old output and the directory stay as they were.
TEST(AtomicSave, AFileSizeLimitFailsTheSaveInsteadOfKillingTheProcess) {
  const std::string in = FreshDir("fsize-in");
  const std::string out = FreshDir("fsize-out");
  // A comment that the program keeps makes it some 200 kB, well past the limit below.
  std::string master = kProgram;
  master.insert(master.find("<Variables/>"), "<!--" + std::string(200000, 'c') + "-->");
  qeltest::WriteTempFile("atomic-save/fsize-in/master.qel", master);
  const std::string output = qeltest::WriteTempFile("atomic-save/fsize-out/out.zrf", "previous program");

  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(pipeFds[0]);
    signal(SIGXFSZ, SIG_DFL);
    struct rlimit limit = {64 * 1024, 64 * 1024};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(90);
    CQELCompilerBase s;
    const HRESULT hr = CompileInto(s, in + "/master.qel", output);
    const std::string report = std::to_string(static_cast<uint32_t>(hr)) + "\n" + s.LogText();
    (void)!write(pipeFds[1], report.data(), report.size());
    _exit(0);
  }
  close(pipeFds[1]);
  std::string report;
  char buffer[4096];
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<std::size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the child was ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(report.substr(0, report.find('\n')), std::to_string(static_cast<uint32_t>(kFileTooLarge))) << report;
  EXPECT_NE(report.find("**ERROR:  Unable to save output file '" + output + "'.  Save failed with result 0x800700DF"),
            std::string::npos)
      << report;
  EXPECT_EQ(qeltest::ReadFile(output), "previous program");
  EXPECT_EQ(Listing(out), std::set<std::string>{"out.zrf"});
}

TEST(AtomicSave, ACompileThatCannotReplaceAReadOnlyOutputSaysSo) {
  const std::string in = FreshDir("readonly-in");
  const std::string out = FreshDir("readonly-out");
  qeltest::WriteTempFile("atomic-save/readonly-in/master.qel", kProgram);
  const std::string output = qeltest::WriteTempFile("atomic-save/readonly-out/out.zrf", "previous program");
  chmod(output.c_str(), 0444);

  CQELCompilerBase s;
  EXPECT_EQ(CompileInto(s, in + "/master.qel", output), kAccessDenied);
  EXPECT_TRUE(qeltest::LogContains(s, "**ERROR:  Unable to save output file '" + output +
                                          "'.  Save failed with result 0x80070005"))
      << s.LogText();
  EXPECT_EQ(qeltest::ReadFile(output), "previous program");
  EXPECT_EQ(Listing(out), std::set<std::string>{"out.zrf"});
  // The document in memory is stamped all the same, with the program's own CRC.
  pugi::xml_node editor = s.m_Doc->child("Editor");
  EXPECT_TRUE(qeltest::StampMatchesProgram(editor));
}

}  // namespace

#endif  // __linux__
