#include "document/PageMemory.h"

#include <cstdint>

#if defined(_WIN32)
#include <windows.h>
#else
#include <cstdio>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace qel {
namespace platform {

#if defined(_WIN32)

bool HasPageMemory() { return false; }

void* MapPages(std::size_t, std::size_t, bool) { return nullptr; }

void PopulatePages(void*, std::size_t) {}

void ReleasePages(void*, std::size_t) {}

void ReturnFreeHeap() {}

void UnmapPages(void*, std::size_t) {}

std::size_t AvailableMemory() {
  MEMORYSTATUSEX status;
  status.dwLength = sizeof status;
  if (!::GlobalMemoryStatusEx(&status)) return 0;
  return static_cast<std::size_t>(status.ullAvailPhys);
}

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

void* MapPages(std::size_t size, std::size_t alignment, bool populate) {
  if (size == 0 || size > SIZE_MAX / 4 || alignment == 0 || alignment > SIZE_MAX / 4 ||
      (alignment & (alignment - 1)) != 0)
    return nullptr;
  const std::size_t length = WholePages(size);
  const std::size_t page = SystemPageSize();
  if (alignment <= page) {
    void* raw = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    if (populate) PopulatePages(raw, length);
    return raw;
  }
  // The system aligns a mapping to its page only: map one alignment more than needed
  // and give back what lies before the first boundary and after the end (filled in
  // only once trimmed, or the trimmings would be filled too).
  const std::size_t mapped = length + alignment;
  void* raw = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t start = (begin + alignment - 1) & ~(std::uintptr_t(alignment) - 1);
  if (start > begin) ::munmap(raw, start - begin);
  const std::uintptr_t end = begin + mapped;
  if (end > start + length) ::munmap(reinterpret_cast<void*>(start + length), end - (start + length));
  if (populate) PopulatePages(reinterpret_cast<void*>(start), length);
  return reinterpret_cast<void*>(start);
}

void PopulatePages(void* start, std::size_t size) {
#if defined(__linux__)
  // Older headers lack the name; older systems refuse the advice (EINVAL), which
  // leaves the pages to be faulted in.
#if !defined(MADV_POPULATE_WRITE)
#define MADV_POPULATE_WRITE 23
#endif
  const std::size_t page = SystemPageSize();
  const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(start) & ~(std::uintptr_t(page) - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(start) + size + page - 1) & ~(std::uintptr_t(page) - 1);
  if (!start) return;
  // In steps: the system holds the address space's lock while it fills a stretch in,
  // and another thread that maps or unmaps meanwhile waits for it, and every thread
  // that wants the lock after that one waits too.
  constexpr std::uintptr_t kStep = std::uintptr_t(2) << 20;
  for (std::uintptr_t at = begin; at < end; at += kStep) {
    const std::uintptr_t stop = end - at > kStep ? at + kStep : end;
    if (::madvise(reinterpret_cast<void*>(at), stop - at, MADV_POPULATE_WRITE) != 0) return;
  }
#else
  (void)start, (void)size;
#endif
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

// A sanitizer's runtime owns the heap in its place: glibc's arenas were never set up,
// and trimming them would touch memory that is not there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QEL_HEAP_IS_THE_SANITIZERS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define QEL_HEAP_IS_THE_SANITIZERS 1
#endif
#endif

void ReturnFreeHeap() {
#if defined(__GLIBC__) && !defined(QEL_HEAP_IS_THE_SANITIZERS)
  ::malloc_trim(0);
#endif
}

namespace {

// What the process may still map under its own address-space limit; SIZE_MAX for none.
std::size_t AddressSpaceLeft() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  unsigned long long pages = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%llu", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  const unsigned long long used = pages * SystemPageSize();
  return used >= limit.rlim_cur ? 0 : static_cast<std::size_t>(limit.rlim_cur - used);
}

std::size_t PhysicalMemoryAvailable() {
  // The kernel's own estimate counts the page cache it would drop; where it gives
  // none, the free pages.
  if (std::FILE* info = std::fopen("/proc/meminfo", "r")) {
    char line[128];
    unsigned long long kib = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, info))
      found = std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1;
    std::fclose(info);
    if (found) return static_cast<std::size_t>(kib) * 1024;
  }
#if defined(_SC_AVPHYS_PAGES)
  const long pages = ::sysconf(_SC_AVPHYS_PAGES);
  if (pages > 0) return static_cast<std::size_t>(pages) * SystemPageSize();
#endif
  return 0;
}

}  // namespace

std::size_t AvailableMemory() {
  const std::size_t physical = PhysicalMemoryAvailable();
  const std::size_t left = AddressSpaceLeft();
  if (physical == 0) return left == SIZE_MAX ? 0 : left;
  return physical < left ? physical : left;
}

#endif

}  // namespace platform
}  // namespace qel
