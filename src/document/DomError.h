// The one exception of the engine: a failed DOM operation, or a DOM operation asked
// of an empty handle. It carries the status code that ends the operation in progress.
// No pass catches it; the host-facing operation that started the work turns it into
// its result and an error line in the log. When the XML library could not allocate
// during that operation, the result is E_OUTOFMEMORY instead of the status carried
// here: the library answers a failed allocation with the same empty handle as a misuse
// (see document/AllocationHook.h).
#pragma once

#include <stdexcept>
#include <string>

#include "qel/platform.h"

namespace qel {

class CDomError : public std::runtime_error {
 public:
  CDomError(HRESULT status, const std::string& what) : std::runtime_error(what), m_Status(status) {}
  HRESULT Status() const { return m_Status; }

 private:
  HRESULT m_Status;
};

[[noreturn]] inline void ThrowDomError(HRESULT status, const std::string& what) {
  throw CDomError(status, what);
}

}  // namespace qel
