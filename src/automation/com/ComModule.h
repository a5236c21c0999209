// What the whole server library shares: its module handle, the count of live
// objects and locks that decides whether it may be unloaded, and the type library
// that every object's IDispatch is served from.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <new>
#include <string>

namespace qel::com {

// The library's own module, as the loader gave it to DllMain.
HMODULE ModuleHandle();
// The full path of the library file (for registration and the type library);
// empty when the loader cannot tell it.
std::wstring ModulePath();

// Live objects, enumerators, class-object references and LockServer locks. Changed
// atomically: the entry points may be called from any thread.
void ModuleAddRef();
void ModuleRelease();
long ModuleCount();

// The type information of one interface of the embedded type library: for a dual
// interface the function-table part, which is what DispInvoke calls through.
// Loaded once per process; the caller gets its own reference.
HRESULT InterfaceTypeInfo(REFIID iid, ITypeInfo** info);
// The type information as the type library lists it (the dispatch view of a dual
// interface), which IDispatch::GetTypeInfo hands out.
HRESULT DispatchTypeInfo(REFIID iid, ITypeInfo** info);

// Runs `body` at an entry point of the library, which no exception may leave:
// running out of memory answers E_OUTOFMEMORY, anything else E_FAIL.
template <class Body>
HRESULT Guarded(Body&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

}  // namespace qel::com
