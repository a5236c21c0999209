// The boundary between the engine and the host: no exception crosses it.
#pragma once

#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "document/DomError.h"
#include "session/CQELCompilerBase.h"

namespace qel {

std::string FormatResult(HRESULT hr);  // "0x%08X"

// A DOM failure ends the operation with the status it carries; running out of memory
// with E_OUTOFMEMORY; anything else with E_FAIL. Each leaves an error line naming the
// operation, so the log and the result code always go together.
template <class Body>
HRESULT CQELCompilerBase::Guard(const char* operation, Body&& body) {
  HRESULT status = E_FAIL;
  std::string what;
  try {
    return body();
  } catch (const CDomError& e) {
    status = FAILED(e.Status()) ? e.Status() : E_FAIL;
    what = e.what();
  } catch (const std::bad_alloc&) {
    status = E_OUTOFMEMORY;
    what = "out of memory";
  } catch (const std::exception& e) {
    status = E_FAIL;
    what = e.what();
  } catch (...) {
    status = E_FAIL;
    what = "unexpected failure";
  }
  try {
    LogMessage(LEVEL_ERROR,
               std::string(operation) + " failed: " + what + " (result " + FormatResult(status) + ")",
               status);
  } catch (...) {
    // Nothing more can be reported when the log itself cannot grow.
  }
  return status;
}

}  // namespace qel
