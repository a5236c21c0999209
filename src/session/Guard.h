// The boundary between the engine and the host: no exception crosses it.
#pragma once

#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "document/AllocationHook.h"
#include "document/DomError.h"
#include "session/CQELCompilerBase.h"

namespace qel {

std::string FormatResult(HRESULT hr);  // "0x%08X"

// A DOM failure ends the operation with the status it carries; running out of memory
// with E_OUTOFMEMORY; anything else with E_FAIL. Each leaves an error line naming the
// operation, so the log and the result code always go together.
//
// Running out of memory is the verdict whenever the XML library failed to allocate
// during the operation, whatever the operation made of it: the library answers with
// an empty handle or false, which a pass reads as a refusal (or, worse, carries on).
template <class Body>
HRESULT CQELCompilerBase::Guard(const char* operation, Body&& body) {
  const unsigned long failuresBefore = DocumentAllocationFailures();
  struct MarkScope {
    unsigned long& mark;
    unsigned long outer;
    ~MarkScope() { mark = outer; }
  } scope{m_AllocationFailureMark, m_AllocationFailureMark};
  m_AllocationFailureMark = failuresBefore;
  auto ranOutOfMemory = [&] { return DocumentAllocationFailures() != failuresBefore; };

  // What went wrong is kept without allocating: the handlers must not throw.
  HRESULT status = E_FAIL;
  char what[1024] = "out of memory";
  auto keep = [&what](const char* text) { std::snprintf(what, sizeof what, "%s", text); };
  try {
    HRESULT result = body();
    if (!ranOutOfMemory()) return result;
    status = E_OUTOFMEMORY;
  } catch (const CDomError& e) {
    status = ranOutOfMemory() ? E_OUTOFMEMORY : FAILED(e.Status()) ? e.Status() : E_FAIL;
    if (status != E_OUTOFMEMORY) keep(e.what());
  } catch (const std::bad_alloc&) {
    status = E_OUTOFMEMORY;
  } catch (const std::exception& e) {
    status = ranOutOfMemory() ? E_OUTOFMEMORY : E_FAIL;
    if (status != E_OUTOFMEMORY) keep(e.what());
  } catch (...) {
    status = E_FAIL;
    keep("unexpected failure");
  }
  try {
    LogMessage(LEVEL_ERROR,
               Finding(status == E_OUTOFMEMORY ? "out-of-memory" : "operation-failed",
                       std::string(operation) + " failed: " + what + " (result " + FormatResult(status) + ")"),
               status);
  } catch (...) {
    // Nothing more can be reported when the log itself cannot grow.
  }
  return status;
}

}  // namespace qel
