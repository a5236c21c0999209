// The masters beneath the service's root: which names are served, what is refused
// before anything is opened, and the cache of parses with its bound.
#include "service/MasterStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using qel::service::Lookup;
using qel::service::MasterStore;
using qel::service::UsableMasterName;

// Every file the store opens holds this one text unless a test edits it, so masters differ by
// path, inode and time but not by size, and cache bounds can be written as multiples of its
// length.
const std::string kMaster = std::string("<?xml version=\"1.0\"?>\n<Editor audit=\"1\" version=\"4\">\n") +
                            qeltest::kSmallProgramBody + "</Editor>\n";

struct NameCase {
  const char* name;
  bool usable;
};

class MasterNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(MasterNames, AreJudgedBeforeAnythingIsOpened) {
  EXPECT_EQ(UsableMasterName(GetParam().name), GetParam().usable) << GetParam().name;
}

// Dots count only when they are a whole path component: "..qel" is an ordinary file name, while
// "a/../x.qel" and "a/./x.qel" are refused. The extension is matched in lower case at the very
// end, which rules out "x.QEL", "x.qel.bak" and ".qel/".
INSTANTIATE_TEST_SUITE_P(Table, MasterNames,
                         ::testing::Values(NameCase{"basic.qel", true}, NameCase{"door/dh-200.qel", true},
                                           NameCase{"a b/c d.qel", true}, NameCase{"..qel", true},
                                           NameCase{"", false}, NameCase{".qel/", false},
                                           NameCase{"/etc/x.qel", false}, NameCase{"../x.qel", false},
                                           NameCase{"a/../x.qel", false}, NameCase{"a/./x.qel", false},
                                           NameCase{"./x.qel", false}, NameCase{"a//x.qel", false},
                                           NameCase{"a\\x.qel", false}, NameCase{"x.QEL", false},
                                           NameCase{"x.qel.bak", false}, NameCase{"notes.txt", false}));

class Store : public ::testing::Test {
 protected:
  // Each test gets a folder named after itself. It is wiped first because a link or pipe left by
  // an earlier run would make create_symlink and mkfifo fail.
  void SetUp() override {
    base = qeltest::TempDir() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(base);
    root = base + "/root";
    fs::create_directories(root + "/sub");
    fs::create_directories(base + "/outside");
    Write(root + "/a.qel", kMaster);
    Write(root + "/sub/b.qel", kMaster);
    Write(base + "/outside/secret.qel", kMaster);
    fs::create_symlink(base + "/outside/secret.qel", root + "/out.qel");
    // A relative target is resolved from the link's own folder, so this link stays beneath the
    // root, unlike the two that lead to the outside folder.
    fs::create_symlink("a.qel", root + "/in.qel");
    fs::create_directory_symlink(base + "/outside", root + "/outdir");
    // Opening a pipe for reading normally blocks until a writer comes, so a lookup that opened it
    // carelessly would hang the test and not just fail it.
    ASSERT_EQ(::mkfifo((root + "/pipe.qel").c_str(), 0600), 0);
  }

  // Truncating in place keeps the inode of an existing file. The temporary stream closes at the
  // end of the statement, so the text is on file before the caller goes on.
  static void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }

  std::string base, root;
};

TEST_F(Store, LooksUpEachNameByWhereItLeads) {
  MasterStore store(root, 1 << 20);
  std::string error;
  ASSERT_TRUE(store.Open(error)) << error;
  const struct {
    const char* name;
    Lookup lookup;
  } cases[] = {
      {"a.qel", Lookup::Found},      {"sub/b.qel", Lookup::Found},       {"in.qel", Lookup::Found},
      {"none.qel", Lookup::NotFound}, {"pipe.qel", Lookup::NotFound},    {"sub", Lookup::NotFound},
      {"out.qel", Lookup::Outside},  {"outdir/secret.qel", Lookup::Outside}, {"../outside/secret.qel", Lookup::Outside},
  };
  // A master comes back exactly when the lookup is Found. The outside names all lead to a file
  // that exists and would parse, so their refusal is about the place and not the content.
  for (const auto& c : cases) {
    const qel::service::OpenedMaster opened = store.Get(c.name);
    EXPECT_EQ(opened.lookup, c.lookup) << c.name << ": " << opened.error;
    EXPECT_EQ(opened.master != nullptr, c.lookup == Lookup::Found) << c.name;
  }
  // The name the program's header carries is the path as the command line spells it.
  EXPECT_EQ(store.Get("in.qel").path, root + "/in.qel");
  EXPECT_EQ(store.Get("in.qel").master->Name(), root + "/in.qel");
}

TEST_F(Store, ListsOnlyWhatStaysBeneathTheRoot) {
  MasterStore store(root, 1 << 20);
  std::string error;
  ASSERT_TRUE(store.Open(error)) << error;
  std::vector<std::string> names;
  for (const auto& m : store.List()) names.push_back(m.name);
  // The links out of the root and the pipe are absent although their names end in .qel. The
  // comparison is ordered, so the listing order is checked too.
  EXPECT_EQ(names, (std::vector<std::string>{"a.qel", "in.qel", "sub/b.qel"}));
}

TEST_F(Store, SharesOneParseUntilTheFileChanges) {
  MasterStore store(root, 1 << 20);
  std::string error;
  ASSERT_TRUE(store.Open(error)) << error;
  // Holding the pointer keeps the first parse alive, so a later parse cannot land on the same
  // address and pass for it.
  const auto first = store.Get("a.qel").master;
  EXPECT_EQ(store.Get("a.qel").master, first);
  // Another inode under the same name, size and time: read again.
  struct stat before {};
  ASSERT_EQ(::stat((root + "/a.qel").c_str(), &before), 0);
  // The new file is written while the old one still exists, which gives it a different inode. The
  // rename then puts it in place without touching the copied modification time.
  Write(root + "/a.new", kMaster);
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root + "/a.new").c_str(), times, 0), 0);
  fs::rename(root + "/a.new", root + "/a.qel");
  const auto second = store.Get("a.qel").master;
  EXPECT_NE(second, first);
  EXPECT_TRUE(second->Loaded());
  // An edit that keeps the size changes the modification time.
  std::string edited = kMaster;
  edited.replace(edited.find("F1"), 2, "F2");
  Write(root + "/a.qel", edited);
  // The time is set five seconds ahead by hand, because a rewrite this soon after the last could
  // fall within the file system's clock step and leave the time as it was.
  const struct timespec later[2] = {{before.st_atim.tv_sec, 0}, {before.st_mtim.tv_sec + 5, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root + "/a.qel").c_str(), later, 0), 0);
  // Features has to notice the change as Get does: it returns the new parse along with the codes
  // read from it.
  const auto third = store.Features("a.qel");
  EXPECT_NE(third.master, second);
  ASSERT_TRUE(third.features);
  EXPECT_EQ(*third.features, std::vector<std::string>{"F2"});
}

TEST_F(Store, KeepsParsesWithinItsBound) {
  // Room for two of the three files.
  MasterStore store(root, 2 * kMaster.size() + kMaster.size() / 2);
  std::string error;
  ASSERT_TRUE(store.Open(error)) << error;
  const auto a = store.Get("a.qel").master;
  store.Get("sub/b.qel");
  store.Get("in.qel");
  EXPECT_EQ(store.CachedEntries(), 2u);
  // The least recently used went; a compile that still holds it keeps it alive.
  EXPECT_TRUE(a->Loaded());
  EXPECT_NE(store.Get("a.qel").master, a);
  // One file over the bound is still kept while it is the newest.
  MasterStore tiny(root, 1);
  ASSERT_TRUE(tiny.Open(error)) << error;
  const auto kept = tiny.Get("a.qel").master;
  EXPECT_EQ(tiny.Get("a.qel").master, kept);
  EXPECT_EQ(tiny.CachedEntries(), 1u);
}

// The path given as root exists but is a regular file. Open has to fail with a text that names it.
TEST_F(Store, RootThatIsNoFolderIsRefused) {
  MasterStore store(root + "/a.qel", 1 << 20);
  std::string error;
  EXPECT_FALSE(store.Open(error));
  EXPECT_NE(error.find("a.qel"), std::string::npos) << error;
}

}  // namespace
