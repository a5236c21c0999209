// The document allocator: the XML library's pages come from chunks filled in ahead and are
// reused once freed, chunks go back to the system once empty (one is kept spare), big
// blocks get mappings of their own, any thread may free what another took, and a
// failure (injected through the probe) is counted and leaves nothing behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <pugixml.hpp>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's runtime has it; not every compiler ships the header that declares it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#define QEL_HEAP_IN_USE_KNOWN 1
#elif defined(__GLIBC__)
#include <malloc.h>
#if __GLIBC_PREREQ(2, 33)
#define QEL_HEAP_IN_USE_KNOWN 1
#endif
#endif

#include "document/AllocationHook.h"
#include "document/DocumentIO.h"
#include "document/DocumentSave.h"
#include "document/ProgramDocument.h"
#include "document/PageMemory.h"
#include "TestSupport.h"

namespace {

using qel::DocumentMemoryInUse;
using qel::DocumentMemoryUse;
using qel::kDocumentOwnMapping;
using qel::kDocumentPageBlock;

void* Take(std::size_t size) { return pugi::get_memory_allocation_function()(size); }
void Give(void* memory) { pugi::get_memory_deallocation_function()(memory); }

class DocumentAllocator : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qel::platform::HasPageMemory()) GTEST_SKIP() << "no page mappings on this system: the heap serves all";
    before_ = DocumentMemoryInUse();
  }
  void TearDown() override {
    qel::SetDocumentAllocationProbe(nullptr);
    qel::KeepDocumentChunks(0);
  }

  // Nothing held any more beyond what was held before, less one spare chunk.
  void ExpectAllGivenBack() const {
    const DocumentMemoryUse now = DocumentMemoryInUse();
    EXPECT_EQ(now.chunkBlocks, before_.chunkBlocks);
    EXPECT_EQ(now.ownMappings, before_.ownMappings);
    EXPECT_LE(now.chunks, before_.chunks + 1);
  }

  DocumentMemoryUse before_;
};

// Each block is written in full with its own pattern; any two that overlapped, or a
// block the allocator wrote into while it was handed out, shows in the check.
void Fill(void* block, std::size_t size, unsigned char tag) { std::memset(block, tag, size); }
bool Holds(const void* block, std::size_t size, unsigned char tag) {
  const unsigned char* p = static_cast<const unsigned char*>(block);
  for (std::size_t i = 0; i < size; ++i)
    if (p[i] != tag) return false;
  return true;
}

TEST_F(DocumentAllocator, PagesComeFromChunksAndAreReusedOnceFreed) {
  std::vector<void*> blocks;
  for (int i = 0; i < 200; ++i) {
    blocks.push_back(Take(kDocumentPageBlock));
    ASSERT_NE(blocks.back(), nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(blocks.back()) % alignof(std::max_align_t), 0u);
    Fill(blocks.back(), kDocumentPageBlock, static_cast<unsigned char>(i));
  }
  const DocumentMemoryUse held = DocumentMemoryInUse();
  EXPECT_EQ(held.chunkBlocks, before_.chunkBlocks + 200);
  // 200 blocks fit in one chunk: at most one more than was there.
  static_assert(qel::kDocumentPagesPerChunk > 200, "the case below fills less than a chunk");
  EXPECT_GE(held.chunks, 1u);
  EXPECT_LE(held.chunks, before_.chunks + 1);
  for (int i = 0; i < 200; ++i) EXPECT_TRUE(Holds(blocks[i], kDocumentPageBlock, static_cast<unsigned char>(i))) << i;

  // A freed block is the next one handed out, before any never-used one.
  void* freed = blocks[77];
  Give(freed);
  blocks[77] = Take(kDocumentPageBlock);
  EXPECT_EQ(blocks[77], freed);
  EXPECT_EQ(DocumentMemoryInUse().chunks, held.chunks);

  for (void* block : blocks) Give(block);
  ExpectAllGivenBack();
}

TEST_F(DocumentAllocator, EmptyChunksGoBackToTheSystemButOne) {
  // Enough for three chunks; a spare held before may serve as one of them.
  const std::size_t count = 2 * qel::kDocumentPagesPerChunk + 1;
  std::vector<void*> blocks;
  for (std::size_t i = 0; i < count; ++i) blocks.push_back(Take(kDocumentPageBlock));
  const std::size_t peak = DocumentMemoryInUse().chunks;
  EXPECT_GE(peak, 3u);
  EXPECT_GE(peak, before_.chunks + 2);
  // The last block of a chunk and the first of the next are written in full: the
  // chunk's end is where its size says.
  Fill(blocks[qel::kDocumentPagesPerChunk - 1], kDocumentPageBlock, 0xA5);
  Fill(blocks[qel::kDocumentPagesPerChunk], kDocumentPageBlock, 0x5A);
  EXPECT_TRUE(Holds(blocks[qel::kDocumentPagesPerChunk - 1], kDocumentPageBlock, 0xA5));
  for (void* block : blocks) Give(block);
  ExpectAllGivenBack();

  // The same again takes no more chunks than the first time: nothing was lost, and
  // the spare, whose pages beyond its first two megabytes went back to the system, serves
  // again with every block readable and writable.
  blocks.clear();
  for (std::size_t i = 0; i < count; ++i) blocks.push_back(Take(kDocumentPageBlock));
  Fill(blocks[count - 1], kDocumentPageBlock, 0x11);
  Fill(blocks[qel::kDocumentPagesPerChunk / 2], kDocumentPageBlock, 0x22);
  EXPECT_TRUE(Holds(blocks[count - 1], kDocumentPageBlock, 0x11));
  EXPECT_LE(DocumentMemoryInUse().chunks, peak);
  for (void* block : blocks) Give(block);
  ExpectAllGivenBack();
}

TEST_F(DocumentAllocator, KeptChunksServeTheNextDocumentAndGoBackWhenNoLongerWanted) {
  // Three chunks' worth of blocks, freed: with three chunks asked to be kept, all of
  // them stay, and the same again maps nothing new.
  const std::size_t count = 2 * qel::kDocumentPagesPerChunk + 1;
  qel::KeepDocumentChunks(3);
  std::vector<void*> blocks;
  for (std::size_t i = 0; i < count; ++i) blocks.push_back(Take(kDocumentPageBlock));
  const std::size_t peak = DocumentMemoryInUse().chunks;
  for (void* block : blocks) Give(block);
  EXPECT_EQ(DocumentMemoryInUse().chunks, peak);
  EXPECT_EQ(DocumentMemoryInUse().chunkBlocks, before_.chunkBlocks);

  blocks.clear();
  for (std::size_t i = 0; i < count; ++i) {
    blocks.push_back(Take(kDocumentPageBlock));
    ASSERT_NE(blocks.back(), nullptr);
  }
  EXPECT_EQ(DocumentMemoryInUse().chunks, peak);
  // Blocks carved again from kept memory are whole and apart.
  Fill(blocks.front(), kDocumentPageBlock, 0x31);
  Fill(blocks[qel::kDocumentPagesPerChunk], kDocumentPageBlock, 0x32);
  Fill(blocks.back(), kDocumentPageBlock, 0x33);
  EXPECT_TRUE(Holds(blocks.front(), kDocumentPageBlock, 0x31));
  EXPECT_TRUE(Holds(blocks[qel::kDocumentPagesPerChunk], kDocumentPageBlock, 0x32));
  for (void* block : blocks) Give(block);

  // Back to the default: one spare at most remains.
  qel::KeepDocumentChunks(0);
  ExpectAllGivenBack();
  EXPECT_LE(DocumentMemoryInUse().chunks, before_.chunks + 1);
  void* again = Take(kDocumentPageBlock);
  ASSERT_NE(again, nullptr);
  Fill(again, kDocumentPageBlock, 0x44);
  EXPECT_TRUE(Holds(again, kDocumentPageBlock, 0x44));
  Give(again);
  ExpectAllGivenBack();
}

TEST_F(DocumentAllocator, BigBlocksGetMappingsOfTheirOwnAndOtherSizesTheHeap) {
  struct Case {
    std::size_t size;
    std::size_t mappings;  // own mappings it takes
  };
  const Case cases[] = {
      {1, 0},
      {100, 0},
      {kDocumentPageBlock - 1, 0},
      {kDocumentPageBlock + 1, 0},
      {kDocumentOwnMapping - 1, 0},
      {kDocumentOwnMapping, 1},
      {std::size_t(34) << 20, 1},  // the text of a large program
  };
  for (const Case& c : cases) {
    void* block = Take(c.size);
    ASSERT_NE(block, nullptr) << c.size;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignof(std::max_align_t), 0u) << c.size;
    const DocumentMemoryUse held = DocumentMemoryInUse();
    EXPECT_EQ(held.ownMappings, before_.ownMappings + c.mappings) << c.size;
    EXPECT_EQ(held.chunkBlocks, before_.chunkBlocks) << c.size;
    Fill(block, c.size, 0xA5);
    EXPECT_TRUE(Holds(block, c.size, 0xA5)) << c.size;
    Give(block);
    ExpectAllGivenBack();
  }
}

TEST_F(DocumentAllocator, BlocksMayBeFreedOnAnotherThread) {
  // Each thread takes blocks and hands every second one to the next thread to free,
  // freeing those it was handed itself: takes and frees of all threads interleave.
  constexpr int kThreads = 4, kRounds = 300;
  struct Handed {
    std::mutex lock;
    std::vector<std::pair<void*, unsigned char>> blocks;
  };
  std::vector<Handed> handed(kThreads);
  std::atomic<int> damaged{0}, failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<std::pair<void*, unsigned char>> own;
      for (int i = 0; i < kRounds; ++i) {
        const unsigned char tag = static_cast<unsigned char>(t * 64 + i % 64);
        void* block = Take(kDocumentPageBlock);
        if (!block) {
          ++failed;
          continue;
        }
        Fill(block, kDocumentPageBlock, tag);
        if (i % 2) {
          std::lock_guard<std::mutex> lock(handed[(t + 1) % kThreads].lock);
          handed[(t + 1) % kThreads].blocks.emplace_back(block, tag);
        } else {
          own.emplace_back(block, tag);
        }
        std::vector<std::pair<void*, unsigned char>> mine;
        {
          std::lock_guard<std::mutex> lock(handed[t].lock);
          mine.swap(handed[t].blocks);
        }
        if (i % 3 == 0 && !own.empty()) {
          mine.push_back(own.back());
          own.pop_back();
        }
        for (auto& [p, expected] : mine) {
          if (!Holds(p, kDocumentPageBlock, expected)) ++damaged;
          Give(p);
        }
      }
      for (auto& [p, expected] : own) {
        if (!Holds(p, kDocumentPageBlock, expected)) ++damaged;
        Give(p);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (Handed& h : handed)
    for (auto& [p, expected] : h.blocks) {
      if (!Holds(p, kDocumentPageBlock, expected)) ++damaged;
      Give(p);
    }
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(damaged.load(), 0);
  ExpectAllGivenBack();
}

TEST_F(DocumentAllocator, ThreadsTakingAtOnceCarveFromChunksOfTheirOwn) {
  // Compiles side by side must not fault in the pages of one chunk together: each
  // thread's blocks lie in chunks no other thread's do, and a block freed on another
  // thread still goes back to the chunk it came from.
  constexpr int kThreads = 4, kBlocks = 40;
  std::vector<std::vector<void*>> taken(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&taken, t] {
      for (int i = 0; i < kBlocks; ++i) taken[t].push_back(Take(kDocumentPageBlock));
    });
  for (std::thread& thread : threads) thread.join();
  auto chunkOf = [](void* block) {
    return reinterpret_cast<std::uintptr_t>(block) & ~(std::uintptr_t(qel::kDocumentChunk) - 1);
  };
  for (int t = 0; t < kThreads; ++t)
    for (void* block : taken[t]) {
      ASSERT_NE(block, nullptr);
      for (int other = 0; other < kThreads; ++other) {
        if (other == t) continue;
        for (void* theirs : taken[other]) {
          ASSERT_NE(chunkOf(block), chunkOf(theirs)) << t << " " << other;
        }
      }
    }
  // Freed all on one thread, none of which took them.
  std::thread([&taken] {
    for (auto& blocks : taken)
      for (void* block : blocks) Give(block);
  }).join();
  ExpectAllGivenBack();
}

TEST_F(DocumentAllocator, DocumentsLoadedAndFreedOnManyThreadsGiveEverythingBack) {
  std::string xml = "<Editor>";
  for (int i = 0; i < 20000; ++i) xml += "<Phase name=\"P" + std::to_string(i) + "\" bin=\"1\">text</Phase>";
  xml += "</Editor>";
  std::vector<qel::ProgramDocument> docs(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < docs.size(); ++i)
    threads.emplace_back([&, i] {
      qel::ProgramDocument loaded;
      std::string reason;
      if (loaded.LoadBuffer(xml.data(), xml.size(), reason)) docs[i] = std::move(loaded);
    });
  for (std::thread& thread : threads) thread.join();
  threads.clear();
  for (const auto& doc : docs) ASSERT_TRUE(doc.Get());
  EXPECT_GT(DocumentMemoryInUse().chunkBlocks, before_.chunkBlocks + docs.size());
  // Freed on other threads than the ones that loaded them.
  for (std::size_t i = 0; i < docs.size(); ++i) threads.emplace_back([&, i] { docs[docs.size() - 1 - i].Reset(); });
  for (std::thread& thread : threads) thread.join();
  ExpectAllGivenBack();
}

#if defined(__SANITIZE_ADDRESS__)
TEST_F(DocumentAllocator, AFreedPageIsPoisonedForTheAddressSanitizer) {
  // The chunks are no heap the sanitizer knows: the allocator marks a freed block itself.
  volatile char* block = static_cast<char*>(Take(kDocumentPageBlock));
  block[100] = 1;
  Give(const_cast<char*>(block));
  EXPECT_DEATH(block[100] = 2, "use-after-poison");
}
#endif

#if defined(QEL_HEAP_IN_USE_KNOWN)
// The bytes the C library's heap has handed out and not yet taken back.
std::size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}
#endif

// The allocator is the whole process's: a block the XML library took from its default
// allocator before the engine's was installed (a host's document made by a static
// initialiser that ran first) comes back to it, and goes back to the C library instead
// of being kept. Of every size the allocator itself treats apart (the smallest above
// what the C library keeps in its per-thread cache, which it still counts as in use).
TEST(DocumentAllocatorForeignBlocks, AMallocBlockGivenBackIsFreed) {
#if !defined(QEL_HEAP_IN_USE_KNOWN)
  GTEST_SKIP() << "this C library does not tell how much of its heap is in use";
#else
  for (const std::size_t size : {std::size_t(4096), kDocumentPageBlock, 2 * kDocumentOwnMapping}) {
    void* foreign = std::malloc(size);
    ASSERT_NE(foreign, nullptr);
    Fill(foreign, size, 0x5A);
    const std::size_t before = HeapInUse();
    Give(foreign);
    const std::size_t after = HeapInUse();
    EXPECT_GE(before - std::min(before, after), size) << "a foreign block of " << size << " bytes was kept";
  }
#endif
}

// Counts the big blocks asked for, failing none.
thread_local long t_BigBlocks = 0;
bool CountBigBlocks(std::size_t size) {
  if (size >= kDocumentOwnMapping) ++t_BigBlocks;
  return true;
}

TEST_F(DocumentAllocator, AFileIsReadIntoOneBufferThatTheDocumentKeeps) {
  // A UTF-8 file is parsed where it was read: one big block, kept by the document. A
  // UTF-16 one is decoded into a second, and the first is gone once it is loaded.
  std::string utf8 = "<Editor>";
  while (utf8.size() < 2 * kDocumentOwnMapping) utf8 += "<Phase name=\"P\" bin=\"1\">some text</Phase>\n";
  utf8 += "</Editor>";
  std::string utf16 = "\xFF\xFE";
  for (char c : utf8) utf16 += std::string{c, '\0'};
  struct Case {
    const char* name;
    const std::string* bytes;
    long bigBlocks;
  };
  qel::SetDocumentAllocationProbe(&CountBigBlocks);
  for (const Case& c : {Case{"utf8.qel", &utf8, 1}, Case{"utf16.qel", &utf16, 2}}) {
    const std::string path = qeltest::WriteTempFile(std::string("allocator/") + c.name, *c.bytes);
    t_BigBlocks = 0;
    qel::ProgramDocument loaded;
    std::string reason;
    ASSERT_TRUE(loaded.LoadFile(path, reason)) << c.name << ": " << reason;
    EXPECT_EQ(t_BigBlocks, c.bigBlocks) << c.name;
    EXPECT_EQ(DocumentMemoryInUse().ownMappings, before_.ownMappings + 1) << c.name;
    loaded.Reset();
    ExpectAllGivenBack();
  }
}

// Counts the library's pages asked for, failing none.
thread_local long t_Pages = 0;
bool CountPages(std::size_t size) {
  if (size == kDocumentPageBlock) ++t_Pages;
  return true;
}

TEST_F(DocumentAllocator, AProgramKeptForCopiesTakesNoPagesUntilItIsCopied) {
  // A batch's master is only ever copied: its load scans the text and keeps it, and
  // builds no tree that would be freed again before the first copy is parsed.
  std::string xml = "<Editor>";
  while (xml.size() < 8 * kDocumentPageBlock) xml += "<Phase name=\"P\" bin=\"1\">some text</Phase>\n";
  xml += "</Editor>";
  qel::SetDocumentAllocationProbe(&CountPages);
  {
    t_Pages = 0;
    qel::ProgramDocument parsed;
    qel::LoadFault fault;
    ASSERT_TRUE(parsed.LoadBuffer(xml.data(), xml.size(), fault, qel::ProgramDocument::Keep::kParse)) << fault.Text();
    EXPECT_GT(t_Pages, 0);
  }
  {
    t_Pages = 0;
    qel::ProgramDocument kept;
    qel::LoadFault fault;
    ASSERT_TRUE(kept.LoadBuffer(xml.data(), xml.size(), fault, qel::ProgramDocument::Keep::kTextForCopies))
        << fault.Text();
    EXPECT_EQ(t_Pages, 0);
    qel::ProgramDocument copy;
    copy.CopyOf(kept);
    ASSERT_TRUE(copy);
    EXPECT_GT(t_Pages, 0);
    EXPECT_STREQ(copy->document_element().name(), "Editor");
    EXPECT_STREQ(copy->document_element().child("Phase").child_value(), "some text");
  }
  ExpectAllGivenBack();
}

// The probe's verdicts, one allocation after the other; counts what it was asked.
thread_local long t_Asked = 0;
thread_local long t_FailAt = 0;
bool FailTheNth(std::size_t) { return ++t_Asked != t_FailAt; }

TEST_F(DocumentAllocator, AFailureThroughTheProbeIsCountedAndReturnsNull) {
  qel::SetDocumentAllocationProbe(&FailTheNth);
  struct Case {
    std::size_t size;
    bool asksProbe;  // the heap's sizes are failed through operator new instead
  };
  for (const Case c : {Case{kDocumentPageBlock, true}, Case{kDocumentOwnMapping * 3, true}, Case{100, false}}) {
    t_Asked = 0;
    t_FailAt = 1;
    const unsigned long failures = qel::DocumentAllocationFailures();
    void* block = Take(c.size);
    EXPECT_EQ(t_Asked, c.asksProbe ? 1 : 0) << c.size;
    if (c.asksProbe) {
      EXPECT_EQ(block, nullptr) << c.size;
      EXPECT_EQ(qel::DocumentAllocationFailures(), failures + 1) << c.size;
    } else {
      EXPECT_NE(block, nullptr) << c.size;
      EXPECT_EQ(qel::DocumentAllocationFailures(), failures) << c.size;
    }
    Give(block);
  }
  ExpectAllGivenBack();
}

TEST_F(DocumentAllocator, ALoadThatRunsOutOfPagesAnywhereFailsCleanly) {
  // Large enough for a text of its own mapping and a few dozen pages.
  std::string xml = "<Editor>";
  while (xml.size() < kDocumentOwnMapping + 4096) xml += "<Phase name=\"P\" bin=\"1\">some text</Phase>\n";
  xml += "</Editor>";
  qel::SetDocumentAllocationProbe(&FailTheNth);
  t_Asked = 0;
  t_FailAt = 0;
  std::string expected;
  {
    qel::ProgramDocument loaded;
    std::string reason;
    ASSERT_TRUE(loaded.LoadBuffer(xml.data(), xml.size(), reason)) << reason;
    expected = qel::SerializeDocument(*loaded, pugi::encoding_utf8, false);
  }
  const long asked = t_Asked;
  ASSERT_GT(asked, 20);
  ExpectAllGivenBack();
  for (long n = 1; n <= asked; ++n) {
    t_Asked = 0;
    t_FailAt = n;
    const unsigned long failures = qel::DocumentAllocationFailures();
    bool loaded = false;
    try {
      qel::ProgramDocument document;
      std::string reason;
      loaded = document.LoadBuffer(xml.data(), xml.size(), reason);
      if (!loaded) {
        EXPECT_NE(reason.find("Could not allocate memory"), std::string::npos) << n << ": " << reason;
      }
    } catch (const std::bad_alloc&) {
      // The text itself could not be had.
    }
    EXPECT_FALSE(loaded) << "allocation " << n << " failed unnoticed";
    EXPECT_EQ(qel::DocumentAllocationFailures(), failures + 1) << n;
    ExpectAllGivenBack();
  }
}

}  // namespace
