// Anonymous memory straight from the system, for the document's allocator: regions
// that start on a 2 MiB boundary and are advised for transparent huge pages, so that
// a document of a few hundred megabytes is faulted in a few hundred times rather than
// tens of thousands. Where the system has no such mappings (Windows) there are none
// and the allocator keeps to the heap. Like PlatformFile.h, the one place of the
// platform's own calls.
#pragma once

#include <cstddef>

namespace qel {
namespace platform {

// The size and alignment of a huge page on the systems that have them.
constexpr std::size_t kHugePageSize = std::size_t(2) << 20;

// Whether MapPages can give memory at all.
bool HasPageMemory();

// `size` bytes of zeroed memory starting on an `alignment` boundary (a power of two,
// kHugePageSize or a multiple of it), rounded up to whole pages of the system; null
// when the system refuses. Never throws.
void* MapPages(std::size_t size, std::size_t alignment = kHugePageSize);
// Gives the memory of whole pages inside [start, start + size) back to the system
// while keeping the range mapped: it reads as zeroes when next touched.
void ReleasePages(void* start, std::size_t size);
// Gives back what MapPages gave for the same `size`.
void UnmapPages(void* start, std::size_t size);

}  // namespace platform
}  // namespace qel
