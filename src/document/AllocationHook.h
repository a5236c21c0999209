// Every allocation of the XML library goes through the engine's own allocator, which
// counts the ones that fail. The library answers running out of memory in a DOM
// operation the way it answers a misuse (an empty handle, false), so the count is
// what tells the two apart: an operation during which it grew ran out of memory.
//
// Where the system offers page mappings (PageMemory.h), the library's pages (all of one
// size) are carved from 32 MiB chunks, filled in a step ahead of the carving, and its
// big blocks (the text of a loaded file, long strings) get mappings of their own,
// filled in at once; everything else, and everything on Windows, comes from operator new. A chunk goes back to the system once all its
// blocks are free, so a long-running host does not keep the peak of its largest
// document. Any thread may allocate and any thread may free; threads carve from chunks
// of their own, so that compiles side by side do not fault in the same pages together.
//
// It is installed into the XML library process-wide during static initialisation, so
// a host's own documents use it too. A block the library took from its default
// allocator before that comes back here all the same: every block this allocator
// hands out carries a stamped header, and one without is given back to free.
#pragma once

#include <cstddef>

namespace qel {

// How many allocations of the XML library have failed on the calling thread so far.
unsigned long DocumentAllocationFailures();

// A test's failure injection for the memory that does not come from operator new
// (which a test replaces to make it fail): consulted before each allocation of the
// XML library served from chunks or mappings of its own; answering false makes that
// allocation fail as running out of memory would. Null (the default) for none.
using DocumentAllocationProbe = bool (*)(std::size_t size);
void SetDocumentAllocationProbe(DocumentAllocationProbe probe);

// How many empty chunks to keep whole, with their memory filled in, for the documents
// that follow: a host that makes many documents of one size one after another (a
// batch of variants) asks for about as many as those documents take, so that each
// finds memory already filled in; 0 (the default) keeps one, trimmed to its first two
// megabytes. Lowering it gives the surplus back at once.
void KeepDocumentChunks(std::size_t chunks);

// For hosts that run compiles of copies of one parsed program side by side:
// about the memory a compile of a copy takes, for a program of `textBytes`
// bytes; how many such copies fit in the memory the system has available now
// (three quarters of it), at least 1 and at most `wanted` (all `wanted` when
// nothing is known); and keeping the chunks of `copies` of them for the copies that
// follow (0: back to the default).
std::size_t DocumentCopyFootprint(std::size_t textBytes);
unsigned DocumentCopiesWithinMemory(std::size_t footprint, unsigned wanted) noexcept;
void KeepDocumentChunksForCopies(std::size_t footprint, unsigned copies) noexcept;

// What the allocator holds from the system, for tests and measurements.
struct DocumentMemoryUse {
  std::size_t chunks = 0;        // chunks mapped, the one kept spare included
  std::size_t chunkBlocks = 0;   // blocks in use in them
  std::size_t ownMappings = 0;   // big blocks in mappings of their own
};
DocumentMemoryUse DocumentMemoryInUse();

// The size of the XML library's page, the block the chunks are carved into, and the
// size from which a block gets a mapping of its own.
constexpr std::size_t kDocumentPageBlock = 32768;
constexpr std::size_t kDocumentOwnMapping = std::size_t(1) << 20;
// The size of a chunk, and how many blocks (each with a 16-byte header) it holds
// besides its own 64-byte header.
constexpr std::size_t kDocumentChunk = std::size_t(32) << 20;
constexpr std::size_t kDocumentPagesPerChunk = (kDocumentChunk - 64) / (kDocumentPageBlock + 16);

}  // namespace qel
