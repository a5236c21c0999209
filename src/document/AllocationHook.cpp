#include "document/AllocationHook.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

#include <pugixml.hpp>

#include "document/PageMemory.h"

#if defined(__SANITIZE_ADDRESS__)
#define QEL_POISON_FREE_BLOCKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QEL_POISON_FREE_BLOCKS 1
#endif
#endif
#if defined(QEL_POISON_FREE_BLOCKS)
#include <sanitizer/asan_interface.h>
#endif

namespace qel {

namespace {

// Per thread: sessions on different threads must not see each other's failures.
thread_local unsigned long t_DocumentAllocationFailures = 0;

std::atomic<DocumentAllocationProbe> g_Probe{nullptr};

// Before every block: which of the three sources it came from, and what it needs to
// go back there. 16 bytes, so the block keeps the alignment of operator new. `stamp`
// is drawn from the header's own address, so that the bytes before a block this
// allocator did not hand out are not taken for a header by chance.
enum class Source : std::uint32_t { kHeap = 0x51484850, kChunk = 0x51484348, kOwnMapping = 0x5148414D };
struct alignas(16) BlockHeader {
  union {
    std::size_t mappedSize;   // kOwnMapping: the size given to MapPages
    BlockHeader* nextFree;    // kChunk, while the block is free
  };
  Source source;
  std::uint32_t stamp;
};
static_assert(sizeof(BlockHeader) == 16, "a block keeps the alignment of operator new");

std::uint32_t StampOf(const BlockHeader* header) {
  const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(header);
  return static_cast<std::uint32_t>((address >> 4) ^ (address >> 36)) ^ 0x9E3779B9u;
}

void MarkHeader(BlockHeader* header, Source source) {
  header->source = source;
  header->stamp = StampOf(header);
}

// The bytes before a block that is not ours belong to whoever allocated it (the C
// library's own bookkeeping, or the address sanitizer's, which it guards): they are
// only read, so the sanitizer is told not to check this read.
#if defined(QEL_POISON_FREE_BLOCKS)
#define QEL_READS_FOREIGN_BYTES __attribute__((no_sanitize_address))
#else
#define QEL_READS_FOREIGN_BYTES
#endif

QEL_READS_FOREIGN_BYTES bool IsOwnBlock(const BlockHeader* header) {
  const Source source = header->source;
  if (source != Source::kHeap && source != Source::kChunk && source != Source::kOwnMapping) return false;
  return header->stamp == StampOf(header);
}

void Poison(void* block, std::size_t size) {
#if defined(QEL_POISON_FREE_BLOCKS)
  ASAN_POISON_MEMORY_REGION(block, size);
#else
  (void)block, (void)size;
#endif
}

void Unpoison(void* block, std::size_t size) {
#if defined(QEL_POISON_FREE_BLOCKS)
  ASAN_UNPOISON_MEMORY_REGION(block, size);
#else
  (void)block, (void)size;
#endif
}

// A chunk: this header at its start, then its blocks. A block finds its chunk by
// rounding its address down to the chunk's alignment. Only the part of a chunk that
// blocks were carved from is ever touched, so a small document costs little of it;
// the part is filled in a step ahead of the carving, one call to the system for many
// pages instead of a fault for each.
struct alignas(64) Chunk {
  Chunk* prev;  // in its shard's list of chunks with a free block
  Chunk* next;
  BlockHeader* freeBlocks;
  std::uint32_t used;    // blocks handed out
  std::uint32_t carved;  // blocks ever handed out; the rest were never touched
  std::size_t filled;    // bytes from the chunk's start filled in ahead of the carving
  std::uint32_t shard;   // whose blocks these are while any is handed out
};

constexpr std::size_t kChunkSize = kDocumentChunk;
constexpr std::size_t kBlockStride = sizeof(BlockHeader) + kDocumentPageBlock;
constexpr std::uint32_t kBlocksPerChunk = static_cast<std::uint32_t>((kChunkSize - sizeof(Chunk)) / kBlockStride);
// How far ahead of the carving a chunk is filled in: 32 blocks a call.
constexpr std::size_t kFillStep = std::size_t(1) << 20;
// What the one spare chunk keeps of its memory.
constexpr std::size_t kSpareKeeps = std::size_t(2) << 20;
static_assert(kChunkSize % kFillStep == 0 && kSpareKeeps % kFillStep == 0, "the steps tile a chunk");
static_assert(kBlocksPerChunk > 1, "a chunk holds several blocks");
static_assert(kBlocksPerChunk == kDocumentPagesPerChunk, "the header says how many blocks a chunk holds");

// Threads carve their blocks from chunks of their own shard. Compiles on several
// threads at once (a batch, the service) each fill in fresh pages at memory speed;
// had they carved from one chunk, every fault and every fill-in would contend for the
// lock of the same page table, and every block for the same lock here. A thread keeps
// its shard for life; more threads than shards share them, which is merely slower.
constexpr std::uint32_t kShards = 32;

std::atomic<std::uint32_t> g_NextShard{0};

std::uint32_t ThisThreadsShard() {
  thread_local const std::uint32_t shard = g_NextShard.fetch_add(1, std::memory_order_relaxed) % kShards;
  return shard;
}

// The chunks of every document of the process. A shard has a lock of its own: the
// library asks for a page per 32 KiB of document, so blocks are taken and given back a
// few thousand times in a large compile, and a block may be freed on another thread
// than the one that took it, and so in another shard than its own. Empty chunks leave
// their shard for the spares, which any shard takes from; the spares have the pool's
// lock, which is taken after a shard's, never before.
class ChunkPool {
 public:
  void* Take() {
    const std::uint32_t index = ThisThreadsShard();
    Shard& shard = m_Shards[index];
    void* block = nullptr;
    Fill fill;
    {
      std::lock_guard<std::mutex> lock(shard.lock);
      if (shard.withRoom) block = TakeFrom(shard, shard.withRoom, fill);
    }
    if (!block) {
      Chunk* chunk = nullptr;
      {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (m_Spares) {
          chunk = m_Spares;
          m_Spares = chunk->next;
          --m_SpareCount;
        }
      }
      if (!chunk) {
        // Mapped outside any lock, since that is slow.
        void* memory = platform::MapPages(kChunkSize, kChunkSize, false);
        if (!memory) return nullptr;
        // The header's own page is filled in with the first step.
        platform::PopulatePages(memory, kFillStep);
        chunk = new (memory) Chunk{nullptr, nullptr, nullptr, 0, 0, kFillStep, index};
        std::lock_guard<std::mutex> lock(m_Lock);
        ++m_Chunks;
      }
      chunk->shard = index;
      std::lock_guard<std::mutex> lock(shard.lock);
      Link(shard, chunk);
      block = TakeFrom(shard, chunk, fill);
    }
    // Outside the lock: a block another thread of the same shard carves from the step
    // meanwhile is merely faulted in as it is written.
    if (fill.size) platform::PopulatePages(fill.start, fill.size);
    return block;
  }

  void Give(BlockHeader* header) {
    Chunk* chunk = reinterpret_cast<Chunk*>(reinterpret_cast<std::uintptr_t>(header) &
                                            ~(std::uintptr_t(kChunkSize) - 1));
    Poison(header + 1, kDocumentPageBlock);
    // The chunk's shard cannot change while this block is handed out.
    Shard& shard = m_Shards[chunk->shard];
    {
      std::lock_guard<std::mutex> lock(shard.lock);
      header->nextFree = chunk->freeBlocks;
      chunk->freeBlocks = header;
      --shard.blocks;
      if (chunk->used-- == kBlocksPerChunk) Link(shard, chunk);
      if (chunk->used != 0) return;
      // Empty: out of the shard, so that no taker finds it there any more.
      Unlink(shard, chunk);
    }
    Chunk* unmap = nullptr;
    {
      std::lock_guard<std::mutex> lock(m_Lock);
      // One empty chunk is kept, so that a document that grows and shrinks across a
      // chunk's edge, or a host loading small documents one after the other, does not
      // map and clear a chunk each time; it keeps its first two megabytes only. A host
      // that asked to keep more (a batch, whose next document takes the place of the
      // last) keeps them whole. Any further one goes back to the system.
      if (m_SpareCount > m_Kept) {
        unmap = chunk;
        --m_Chunks;
      } else {
        // Under the lock: a taker would carve from the spare.
        if (m_Kept == 0) Trim(chunk);
        chunk->freeBlocks = nullptr;
        chunk->carved = 0;
        chunk->next = m_Spares;
        m_Spares = chunk;
        ++m_SpareCount;
      }
    }
    if (unmap) {
      // The next mapping at these addresses is none of ours.
      Unpoison(unmap, kChunkSize);
      platform::UnmapPages(unmap, kChunkSize);
    }
  }

  void Keep(std::size_t chunks) {
    Chunk* unmap = nullptr;
    {
      std::lock_guard<std::mutex> lock(m_Lock);
      m_Kept = chunks;
      while (m_SpareCount > m_Kept + 1) {
        Chunk* spare = m_Spares;
        m_Spares = spare->next;
        --m_SpareCount;
        --m_Chunks;
        spare->next = unmap;
        unmap = spare;
      }
      if (m_Kept == 0 && m_Spares) Trim(m_Spares);
    }
    while (unmap) {
      Chunk* next = unmap->next;
      Unpoison(unmap, kChunkSize);
      platform::UnmapPages(unmap, kChunkSize);
      unmap = next;
    }
  }

  DocumentMemoryUse Use() {
    DocumentMemoryUse use;
    for (Shard& shard : m_Shards) {
      std::lock_guard<std::mutex> lock(shard.lock);
      use.chunkBlocks += shard.blocks;
    }
    std::lock_guard<std::mutex> lock(m_Lock);
    use.chunks = m_Chunks;
    return use;
  }

  void CountMapping(long change) { m_OwnMappings.fetch_add(change, std::memory_order_relaxed); }
  std::size_t OwnMappings() const { return static_cast<std::size_t>(m_OwnMappings.load(std::memory_order_relaxed)); }

 private:
  // Its own cache lines, so that the shards' locks do not bounce each other's.
  struct alignas(64) Shard {
    std::mutex lock;
    Chunk* withRoom = nullptr;
    std::size_t blocks = 0;  // handed out from its chunks
  };

  // Gives back what an empty chunk holds beyond its first two megabytes.
  static void Trim(Chunk* chunk) {
    if (chunk->filled <= kSpareKeeps) return;
    char* beyond = reinterpret_cast<char*>(chunk) + kSpareKeeps;
    Unpoison(beyond, kChunkSize - kSpareKeeps);
    platform::ReleasePages(beyond, kChunkSize - kSpareKeeps);
    chunk->filled = kSpareKeeps;
  }

  // A stretch of a chunk to fill in once the lock is let go.
  struct Fill {
    void* start = nullptr;
    std::size_t size = 0;
  };

  static void* TakeFrom(Shard& shard, Chunk* chunk, Fill& fill) {
    BlockHeader* header = chunk->freeBlocks;
    if (header) {
      chunk->freeBlocks = header->nextFree;
    } else {
      const std::size_t offset = sizeof(Chunk) + std::size_t(chunk->carved) * kBlockStride;
      header = reinterpret_cast<BlockHeader*>(reinterpret_cast<char*>(chunk) + offset);
      ++chunk->carved;
      // Once the carving reaches the last step filled, the next one is filled, so
      // that the blocks after this one find their pages.
      if (offset + 2 * kBlockStride > chunk->filled && chunk->filled < kChunkSize) {
        fill.start = reinterpret_cast<char*>(chunk) + chunk->filled;
        fill.size = kFillStep;
        chunk->filled += kFillStep;
      }
    }
    if (++chunk->used == kBlocksPerChunk) Unlink(shard, chunk);
    ++shard.blocks;
    MarkHeader(header, Source::kChunk);
    Unpoison(header + 1, kDocumentPageBlock);
    return header + 1;
  }

  static void Link(Shard& shard, Chunk* chunk) {
    chunk->prev = nullptr;
    chunk->next = shard.withRoom;
    if (shard.withRoom) shard.withRoom->prev = chunk;
    shard.withRoom = chunk;
  }

  static void Unlink(Shard& shard, Chunk* chunk) {
    if (chunk->prev) chunk->prev->next = chunk->next;
    else shard.withRoom = chunk->next;
    if (chunk->next) chunk->next->prev = chunk->prev;
    chunk->prev = chunk->next = nullptr;
  }

  Shard m_Shards[kShards];
  std::mutex m_Lock;          // the spares and the count of chunks
  Chunk* m_Spares = nullptr;  // empty chunks kept, linked through `next`
  std::size_t m_SpareCount = 0;
  std::size_t m_Kept = 0;  // spares kept whole beyond the one trimmed
  std::size_t m_Chunks = 0;
  std::atomic<long> m_OwnMappings{0};
};

// Constant-initialised and never destroyed: a document freed while the process ends
// still finds it.
ChunkPool g_Chunks;

void* WithHeader(void* memory, Source source) {
  BlockHeader* header = static_cast<BlockHeader*>(memory);
  MarkHeader(header, source);
  return header + 1;
}

// A big block is a loaded file's text or a long string, written in full as soon as
// it is had: filled in at once.
void* TakeOwnMapping(std::size_t size) {
  const std::size_t mapped = size + sizeof(BlockHeader);
  void* memory = platform::MapPages(mapped, alignof(BlockHeader), true);
  if (!memory) return nullptr;
  g_Chunks.CountMapping(1);
  static_cast<BlockHeader*>(memory)->mappedSize = mapped;
  return WithHeader(memory, Source::kOwnMapping);
}

void* AllocateForDocument(std::size_t size) {
  void* memory = nullptr;
  if (size <= SIZE_MAX - kChunkSize) {
    bool refused = false;
    if (platform::HasPageMemory()) {
      const bool ownMemory = size == kDocumentPageBlock || size >= kDocumentOwnMapping;
      DocumentAllocationProbe probe = g_Probe.load(std::memory_order_relaxed);
      refused = ownMemory && probe && !probe(size);
      if (ownMemory && !refused) memory = size == kDocumentPageBlock ? g_Chunks.Take() : TakeOwnMapping(size);
    }
    // Everything else, and a block a system that refuses a mapping may still have
    // heap to spare for, comes from operator new behind a header of its own.
    if (!memory && !refused) {
      if (void* heap = ::operator new(size + sizeof(BlockHeader), std::nothrow))
        memory = WithHeader(heap, Source::kHeap);
    }
  }
  if (!memory) ++t_DocumentAllocationFailures;
  return memory;
}

void DeallocateForDocument(void* memory) {
  if (!memory) return;
  BlockHeader* header = static_cast<BlockHeader*>(memory) - 1;
  // A block the library took from its default allocator, malloc, before this one was
  // installed (a host's document made during static initialisation, ahead of ours)
  // goes back there.
  if (!IsOwnBlock(header)) {
    std::free(memory);
    return;
  }
  switch (header->source) {
    case Source::kChunk:
      g_Chunks.Give(header);
      return;
    case Source::kOwnMapping:
      g_Chunks.CountMapping(-1);
      platform::UnmapPages(header, header->mappedSize);
      return;
    case Source::kHeap:
      ::operator delete(header);
      return;
  }
}

// Installed during static initialisation, for the whole process: every document of
// the XML library takes its memory from here, a host's own documents too. A block the
// library took from its default allocator before (a document made by another static
// initialiser that ran first) is told apart when it comes back, and freed there; the
// other way round cannot be mended, so a host must not install functions of its own.
struct InstallDocumentAllocator {
  InstallDocumentAllocator() { pugi::set_memory_management_functions(AllocateForDocument, DeallocateForDocument); }
};
const InstallDocumentAllocator g_InstallDocumentAllocator;

}  // namespace

unsigned long DocumentAllocationFailures() { return t_DocumentAllocationFailures; }

void SetDocumentAllocationProbe(DocumentAllocationProbe probe) { g_Probe.store(probe); }

void KeepDocumentChunks(std::size_t chunks) { g_Chunks.Keep(chunks); }

namespace {
// What a compile of a copy holds, measured on generated masters of 34 and 100 MB
// (the added peak of each compile in flight in a batch): 5.3 to 5.7 times the
// program's text.
constexpr std::size_t kFootprintPerByte = 6;
}  // namespace

std::size_t DocumentCopyFootprint(std::size_t textBytes) {
  return textBytes > SIZE_MAX / kFootprintPerByte ? SIZE_MAX : textBytes * kFootprintPerByte;
}

unsigned DocumentCopiesWithinMemory(std::size_t footprint, unsigned wanted) noexcept {
  if (wanted <= 1 || footprint == 0) return std::max(wanted, 1u);
  const std::size_t available = platform::AvailableMemory();
  if (available == 0) return wanted;  // nothing known: the caller's number alone decides
  const std::size_t copies = available / 4 * 3 / footprint;
  return static_cast<unsigned>(std::clamp<std::size_t>(copies, 1, wanted));
}

void KeepDocumentChunksForCopies(std::size_t footprint, unsigned copies) noexcept {
  // Only chunks that documents freed are kept, never more than they used at once, so
  // asking for a copy's whole footprint costs nothing beyond the host's own peak.
  const std::size_t perCopy = footprint / kChunkSize + 1;
  KeepDocumentChunks(copies == 0 ? 0 : perCopy * copies);
}

DocumentMemoryUse DocumentMemoryInUse() {
  DocumentMemoryUse use = g_Chunks.Use();
  use.ownMappings = g_Chunks.OwnMappings();
  return use;
}

}  // namespace qel
