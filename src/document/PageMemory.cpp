#include "document/PageMemory.h"

#include <cstdint>

#if !defined(_WIN32)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace qel {
namespace platform {

#if defined(_WIN32)

bool HasPageMemory() { return false; }

void* MapPages(std::size_t, std::size_t) { return nullptr; }

void ReleasePages(void*, std::size_t) {}

void UnmapPages(void*, std::size_t) {}

#else

namespace {

std::size_t SystemPageSize() {
  static const std::size_t size = [] {
    long n = ::sysconf(_SC_PAGESIZE);
    return n > 0 ? static_cast<std::size_t>(n) : std::size_t(4096);
  }();
  return size;
}

std::size_t WholePages(std::size_t size) {
  const std::size_t page = SystemPageSize();
  return (size + page - 1) / page * page;
}

}  // namespace

bool HasPageMemory() { return true; }

void* MapPages(std::size_t size, std::size_t alignment) {
  if (size == 0 || size > SIZE_MAX / 4 || alignment < kHugePageSize || alignment > SIZE_MAX / 4 ||
      (alignment & (alignment - 1)) != 0)
    return nullptr;
  const std::size_t length = WholePages(size);
  // The system aligns a mapping to its page only: map one alignment more than needed
  // and give back what lies before the first boundary and after the end.
  const std::size_t mapped = length + alignment;
  void* raw = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t start = (begin + alignment - 1) & ~(std::uintptr_t(alignment) - 1);
  if (start > begin) ::munmap(raw, start - begin);
  const std::uintptr_t end = begin + mapped;
  if (end > start + length) ::munmap(reinterpret_cast<void*>(start + length), end - (start + length));
#if defined(MADV_HUGEPAGE)
  // Only advice: where the system has no huge page to give, small pages serve.
  ::madvise(reinterpret_cast<void*>(start), length, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<void*>(start);
}

void UnmapPages(void* start, std::size_t size) {
  if (start) ::munmap(start, WholePages(size));
}

void ReleasePages(void* start, std::size_t size) {
  const std::size_t page = SystemPageSize();
  const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(start) + page - 1) & ~(std::uintptr_t(page) - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(start) + size) & ~(std::uintptr_t(page) - 1);
  if (start && end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

#endif

}  // namespace platform
}  // namespace qel
