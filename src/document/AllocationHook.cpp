#include "document/AllocationHook.h"

#include <cstddef>
#include <new>

#include <pugixml.hpp>

namespace qel {

namespace {

// Per thread: sessions on different threads must not see each other's failures.
thread_local unsigned long t_DocumentAllocationFailures = 0;

void* AllocateForDocument(std::size_t size) {
  void* memory = ::operator new(size, std::nothrow);
  if (!memory) ++t_DocumentAllocationFailures;
  return memory;
}

void DeallocateForDocument(void* memory) { ::operator delete(memory); }

// Installed before main, before any document exists: memory the library took from
// its default allocator must never come back to this one, or the other way round.
struct InstallDocumentAllocator {
  InstallDocumentAllocator() { pugi::set_memory_management_functions(AllocateForDocument, DeallocateForDocument); }
};
const InstallDocumentAllocator g_InstallDocumentAllocator;

}  // namespace

unsigned long DocumentAllocationFailures() { return t_DocumentAllocationFailures; }

}  // namespace qel
