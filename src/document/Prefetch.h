// Asking for memory ahead of its use. A large document keeps what one walk visits
// pages apart (the phases of a master lie kilobytes from each other, their names and
// values apart again in the text), so a walk that reads each element as it reaches it
// waits for memory once per element; one that knows the next elements asks for them
// while it works on the current one.
#pragma once

namespace qel {

// A hint only: the memory at `p` (which may be null or lie anywhere) is not read, and
// no fault can come of it.
inline void Prefetch(const void* p) {
#if defined(__GNUC__)
  __builtin_prefetch(p);
#else
  static_cast<void>(p);
#endif
}

}  // namespace qel
