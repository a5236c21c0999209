// Anonymous memory straight from the system, for the document's allocator: regions
// that start on a boundary of the caller's choice, in the system's small pages, and
// that the caller can have filled in ahead of use. A fresh process meets memory the
// system has not handed it yet; filling a stretch of it in one call costs about half
// of what faulting it in page by page does, and far less than huge pages, which the
// system must first clear in one piece (on a machine whose idle memory has gone back
// to its host, several times as long). Where the system has no such mappings
// (Windows) there are none and the allocator keeps to the heap. Like PlatformFile.h,
// the one place of the platform's own calls.
#pragma once

#include <cstddef>

namespace qel {
namespace platform {

// Whether MapPages can give memory at all.
bool HasPageMemory();

// `size` bytes of zeroed memory starting on an `alignment` boundary (a power of two;
// at most the system's page is no constraint), rounded up to whole pages of the
// system; null when the system refuses. `populate` has the whole region filled in at
// once. Never throws.
void* MapPages(std::size_t size, std::size_t alignment, bool populate);
// Has the system fill in the whole pages inside [start, start + size) now, so that
// the first writes there find them; only advice: where the system cannot, the writes
// fault them in as usual.
void PopulatePages(void* start, std::size_t size);
// Gives the memory of whole pages inside [start, start + size) back to the system
// while keeping the range mapped: it reads as zeroes when next touched.
void ReleasePages(void* start, std::size_t size);
// Gives back what MapPages gave for the same `size`.
void UnmapPages(void* start, std::size_t size);

// Hands the heap's free pages back to the system. The heap keeps what a large model
// freed for later requests, but the document takes its memory from regions of its own,
// so without this the freed pages would stay resident beside the document's growth.
// Costs a walk of the heap's free lists; does nothing where the C library cannot.
void ReturnFreeHeap();

// The memory the system could give now without swapping, in bytes, and no more than
// the process's own address-space limit leaves; 0 when neither says.
std::size_t AvailableMemory();

}  // namespace platform
}  // namespace qel
