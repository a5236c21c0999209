// Every allocation of the XML library goes through the engine's own allocator, which
// counts the ones that fail. The library answers running out of memory in a DOM
// operation the way it answers a misuse (an empty handle, false), so the count is
// what tells the two apart: an operation during which it grew ran out of memory.
#pragma once

namespace qel {

// How many allocations of the XML library have failed on the calling thread so far.
unsigned long DocumentAllocationFailures();

}  // namespace qel
