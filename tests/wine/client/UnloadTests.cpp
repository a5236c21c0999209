// The library's entry points called directly: class objects, what keeps the
// library loaded, and the identities it does not serve.
#include "Tests.h"

#include <vector>

#include "Harness.h"
#include "Interfaces.h"
#include "ZRQELCompiler.h"

namespace client {

// Follows the library's live count from the outside by calling DllCanUnloadNow after each change.
// Objects from earlier tests must all be released by now, since the first answer expected is S_OK.
void UnloadTests() {
  BeginGroup("library file, class objects and unloading");
  wchar_t path[1024];
  // RegGetValueW measures the buffer in bytes, not characters, hence the size of the whole array.
  DWORD size = sizeof path;
  if (RegGetValueW(HKEY_CLASSES_ROOT, L"CLSID\\{61FCC421-D871-48A2-9C3D-DAEA949A8C55}\\InprocServer32", nullptr,
                   RRF_RT_REG_SZ, nullptr, path, &size) != ERROR_SUCCESS)
    return void(Check(false, "the registered library path is readable"));
  // The same module the runtime loaded for the other tests.
  HMODULE module = LoadLibraryW(path);
  // This load holds its own reference to the module, so the function pointers fetched below stay
  // valid until FreeLibrary at the end.
  if (!Check(module != nullptr, "the library loads")) return;
  using GetClassObjectFunction = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
  using CanUnloadFunction = HRESULT(STDAPICALLTYPE*)();
  auto getClassObject = reinterpret_cast<GetClassObjectFunction>(
      reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
  auto canUnload = reinterpret_cast<CanUnloadFunction>(reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
  const char* exports[] = {"DllRegisterServer", "DllUnregisterServer"};
  // The two registration functions are only looked up, not called, so the test leaves the
  // registration as it is.
  for (const char* name : exports) Check(GetProcAddress(module, name) != nullptr, std::string("exports ") + name);
  if (!Check(getClassObject && canUnload, "exports DllGetClassObject and DllCanUnloadNow")) return;

  // The embedded resources: version block, project name, type library, scripts.
  DWORD ignored = 0;
  // A file without version information gives size 0 and so an empty block, which leads to the
  // failing branch below.
  std::vector<BYTE> block(GetFileVersionInfoSizeW(path, &ignored));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!block.empty() && GetFileVersionInfoW(path, 0, static_cast<DWORD>(block.size()), block.data()) &&
      VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed) {
    // MAKELONG takes the low word first. MAKELONG(42, 16) therefore has 16 above 42 and reads as
    // the last two parts of 1.1.16.42. The structure lies inside block, which must outlive it.
    Check(fixed->dwFileVersionMS == MAKELONG(1, 1) && fixed->dwFileVersionLS == MAKELONG(42, 16),
          "file version 1.1.16.42");
    Check(fixed->dwProductVersionMS == MAKELONG(1, 1) && fixed->dwProductVersionLS == MAKELONG(18, 0),
          "product version 1.1.0.18");
  } else {
    Check(false, "the library has a version block");
  }
  // Zeroed so that a missing string resource compares as an empty name.
  wchar_t name[64] = {};
  LoadStringW(module, 100, name, 64);
  Check(std::wstring(name) == L"ZRQELCompiler", "string resource 100 is the project name", Utf8(std::wstring(name)));
  Check(FindResourceW(module, MAKEINTRESOURCEW(1), L"TYPELIB") != nullptr, "type library resource 1");
  for (int id = 101; id <= 105; ++id)
    Check(FindResourceW(module, MAKEINTRESOURCEW(id), L"REGISTRY") != nullptr,
          "registry script " + std::to_string(id));

  CheckHr(canUnload(), S_OK, "nothing alive: the library may be unloaded");
  // The factory is declared inside the loop and so released at the end of each turn, which the
  // S_OK expected afterwards depends on.
  for (const InterfaceShape& shape : Interfaces()) {
    Ptr<IClassFactory> factory;
    CheckHr(getClassObject(*shape.clsid, IID_IClassFactory, factory.OutVoid()), S_OK,
            Utf8(shape.className) + " has a class object");
  }
  CheckHr(canUnload(), S_OK, "released class objects keep nothing alive");

  Ptr<IUnknown> none;
  CheckHr(getClassObject(IID_IQELCompiler2, IID_IClassFactory, none.OutVoid()), CLASS_E_CLASSNOTAVAILABLE,
          "no marshalling class object: the type library marshals the interfaces");
  CheckHr(getClassObject(IID_IDispatch, IID_IClassFactory, none.OutVoid()), CLASS_E_CLASSNOTAVAILABLE,
          "an unknown class identity is not available");

  Ptr<IClassFactory> factory;
  if (!CheckHr(getClassObject(CLSID_QELCompiler4, IID_IClassFactory, factory.OutVoid()), S_OK, "class object")) return;
  CheckHr(canUnload(), S_FALSE, "a held class object keeps the library");
  CheckHr(factory.As(IID_IQELCompiler4, none), E_NOINTERFACE, "a class object is only a class object");
  // From here the lock, the object and the enumerator overlap, and the holders are dropped one at
  // a time. Each S_FALSE below then depends on fewer of them, down to the lock alone.
  factory->LockServer(TRUE);
  Ptr<IQELCompiler4> object;
  CheckHr(factory->CreateInstance(nullptr, IID_IQELCompiler4, object.OutVoid()), S_OK, "the class object creates");
  factory.Reset();
  CheckHr(canUnload(), S_FALSE, "a lock and an object keep the library");
  Ptr<IConnectionPointContainer> container;
  Ptr<IEnumConnectionPoints> points;
  // The enumerator is taken while the object is alive and kept after both object and container are
  // released, so it has to count as a holder itself.
  object.As(IID_IConnectionPointContainer, container);
  if (container) container->EnumConnectionPoints(points.Out());
  container.Reset();
  object.Reset();
  CheckHr(canUnload(), S_FALSE, "a lock and an enumerator keep the library");
  points.Reset();
  CheckHr(canUnload(), S_FALSE, "a lock keeps the library");
  // The lock is given back through a new class object.
  getClassObject(CLSID_QELCompiler4, IID_IClassFactory, factory.OutVoid());
  // This works because the lock count belongs to the library and not to the factory that raised
  // it; that factory was released long before.
  if (factory) factory->LockServer(FALSE);
  factory.Reset();
  CheckHr(canUnload(), S_OK, "all released: the library may be unloaded");
  // Balances the LoadLibraryW above and comes after the last call through canUnload, whose address
  // may be invalid from here on.
  FreeLibrary(module);
}

}  // namespace client
