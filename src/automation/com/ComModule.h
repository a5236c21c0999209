// What the whole server library shares: its module handle, the count of live
// objects and locks that decides whether it may be unloaded, and the type library
// that every object's IDispatch is served from.
#pragma once

#include <windows.h>
#include <oaidl.h>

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

}  // namespace qel::com
