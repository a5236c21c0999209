// The library's entry points for the runtime (class objects, unloading) and the
// state the whole library shares.
#include "ComModule.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "ClassFactory.h"
#include "ZRQELCompiler.h"

namespace qel {
// The engine's hook for the version text of the output header.
void SetModuleVersionProvider(std::string (*provider)());
// Frees what the XML parser keeps for the process and for each thread that used it.
void ReleaseDocumentTypeParser();
}  // namespace qel

namespace qel::com {

namespace {

HMODULE g_Module = nullptr;
std::atomic<long> g_LiveCount{0};

// The four interfaces whose type information the objects serve, loaded on first use.
struct TypeInfoEntry {
  const IID* iid;
  ITypeInfo* dispatchView;
  ITypeInfo* functionTable;
};

std::mutex g_TypeInfoLock;
ITypeLib* g_TypeLib = nullptr;
TypeInfoEntry g_TypeInfos[] = {
    {&IID_IQELCompiler, nullptr, nullptr},
    {&IID_IQELCompiler2, nullptr, nullptr},
    {&IID_IQELCompiler3, nullptr, nullptr},
    {&IID_IQELCompiler4, nullptr, nullptr},
};

HRESULT LoadEntry(TypeInfoEntry& entry) {
  if (entry.functionTable) return S_OK;
  if (!g_TypeLib) {
    std::wstring path = ModulePath();
    if (path.empty()) return E_FAIL;
    HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, &g_TypeLib);
    if (FAILED(hr)) return hr;
  }
  ITypeInfo* dispatchView = nullptr;
  HRESULT hr = g_TypeLib->GetTypeInfoOfGuid(*entry.iid, &dispatchView);
  if (FAILED(hr)) return hr;
  // A dual interface is listed as its dispatch view; the function-table view is
  // the implemented type at index -1.
  ITypeInfo* functionTable = nullptr;
  HREFTYPE reference = 0;
  hr = dispatchView->GetRefTypeOfImplType(static_cast<UINT>(-1), &reference);
  if (SUCCEEDED(hr)) hr = dispatchView->GetRefTypeInfo(reference, &functionTable);
  if (FAILED(hr)) {
    dispatchView->Release();
    return hr;
  }
  entry.dispatchView = dispatchView;
  entry.functionTable = functionTable;
  return S_OK;
}

HRESULT FindTypeInfo(REFIID iid, bool functionTable, ITypeInfo** info) {
  if (!info) return E_POINTER;
  *info = nullptr;
  std::lock_guard<std::mutex> lock(g_TypeInfoLock);
  for (TypeInfoEntry& entry : g_TypeInfos) {
    if (!IsEqualIID(*entry.iid, iid)) continue;
    HRESULT hr = LoadEntry(entry);
    if (FAILED(hr)) return hr;
    *info = functionTable ? entry.functionTable : entry.dispatchView;
    (*info)->AddRef();
    return S_OK;
  }
  return TYPE_E_ELEMENTNOTFOUND;
}

void ReleaseTypeInfos() {
  std::lock_guard<std::mutex> lock(g_TypeInfoLock);
  for (TypeInfoEntry& entry : g_TypeInfos) {
    if (entry.functionTable) entry.functionTable->Release();
    if (entry.dispatchView) entry.dispatchView->Release();
    entry.functionTable = entry.dispatchView = nullptr;
  }
  if (g_TypeLib) g_TypeLib->Release();
  g_TypeLib = nullptr;
}

// The four-part file version of this library's version resource, "%i.%i.%i.%i".
std::string ReadModuleFileVersion() {
  std::wstring path = ModulePath();
  if (path.empty()) return std::string();
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return std::string();
  std::vector<BYTE> block(size);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data())) return std::string();
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || !fixed ||
      length < sizeof(VS_FIXEDFILEINFO)) {
    return std::string();
  }
  char text[64];
  std::snprintf(text, sizeof text, "%i.%i.%i.%i", static_cast<int>(HIWORD(fixed->dwFileVersionMS)),
                static_cast<int>(LOWORD(fixed->dwFileVersionMS)), static_cast<int>(HIWORD(fixed->dwFileVersionLS)),
                static_cast<int>(LOWORD(fixed->dwFileVersionLS)));
  return text;
}

}  // namespace

HMODULE ModuleHandle() { return g_Module; }

std::wstring ModulePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(g_Module, &path[0], static_cast<DWORD>(path.size()));
    if (length == 0) return std::wstring();
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);  // truncated: try again with more room
  }
}

void ModuleAddRef() { g_LiveCount.fetch_add(1); }
void ModuleRelease() { g_LiveCount.fetch_sub(1); }
long ModuleCount() { return g_LiveCount.load(); }

HRESULT InterfaceTypeInfo(REFIID iid, ITypeInfo** info) { return FindTypeInfo(iid, true, info); }
HRESULT DispatchTypeInfo(REFIID iid, ITypeInfo** info) { return FindTypeInfo(iid, false, info); }

}  // namespace qel::com

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    qel::com::g_Module = instance;
    DisableThreadLibraryCalls(instance);
    qel::SetModuleVersionProvider(&qel::com::ReadModuleFileVersion);
  } else if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
    // Unloaded by FreeLibrary (not at process exit): give back the type library.
    qel::com::ReleaseTypeInfos();
    qel::ReleaseDocumentTypeParser();
  }
  return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object) {
  return qel::com::GetClassObject(clsid, iid, object);
}

STDAPI DllCanUnloadNow() { return qel::com::ModuleCount() == 0 ? S_OK : S_FALSE; }
