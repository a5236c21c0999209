// What registration wrote and unregistration removed, key by key and value by
// value, read from the registry itself.
#include "Tests.h"

#include "Harness.h"
#include "Interfaces.h"
#include "ZRQELCompiler.h"

namespace client {

namespace {

// These texts serve as key names, where the registry ignores case, and as expected values, which
// CheckValue compares exactly. They therefore need the braces and upper-case digits that are
// stored.
const std::wstring kAppId = L"{C9C617A3-CF6F-489A-8C00-3779A474C289}";
const std::wstring kLibId = L"{96D7F378-2D75-498D-85A5-2E8031039080}";
const std::wstring kTypeLibMarshaller = L"{00020424-0000-0000-C000-000000000046}";

// Any failure to open the key counts as missing, whatever the error code.
bool KeyExists(const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// The string value `name` of the key (empty name: the default value); false when
// the key or the value is missing.
bool ReadValue(const std::wstring& path, const wchar_t* name, std::wstring& value) {
  HKEY key = nullptr;
  value.clear();
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  wchar_t buffer[1024];
  // The size is in bytes both going in and coming out. A value too long for the buffer makes the
  // query fail, and the function then returns false.
  DWORD size = sizeof buffer, type = 0;
  LONG status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  // Only plain strings are accepted; a value of another type, such as REG_EXPAND_SZ, is treated
  // like a missing one.
  if (status != ERROR_SUCCESS || type != REG_SZ) return false;
  // Stored strings usually include their terminating NUL, which the loop below strips. "Apartment"
  // with its NUL takes 20 bytes, giving 10 characters here and 9 after the loop.
  value.assign(buffer, size / sizeof(wchar_t));
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  return true;
}

// A null name means the key's default value. An absent value fails even when the expected text is
// empty, and is reported as "missing".
void CheckValue(const std::wstring& path, const wchar_t* name, const std::wstring& expected) {
  std::wstring value;
  bool found = ReadValue(path, name, value);
  Check(found && value == expected,
        "HKCR\\" + Utf8(path) + (name ? " value " + Utf8(name) : std::string()) + " = " + Utf8(expected),
        found ? Utf8(value) : "missing");
}

// The text form has 38 characters with its braces, 39 with the NUL, so 64 is ample.
std::wstring Guid(const GUID& guid) {
  wchar_t text[64];
  StringFromGUID2(guid, text, 64);
  return text;
}

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = towlower(c);
  return text;
}

void Registered() {
  CheckValue(L"AppID\\" + kAppId, nullptr, L"ZRQELCompiler");
  CheckValue(L"AppID\\ZRQELCompiler.DLL", L"AppID", kAppId);
  // Holds the library path of the first class. The other classes must name the same path, and so
  // must the type library entries after the loop.
  std::wstring module;
  for (const InterfaceShape& shape : Interfaces()) {
    const std::wstring progId = Wide(shape.progId), versioned = progId + L".1", clsid = Guid(*shape.clsid);
    const std::wstring description = std::wstring(shape.className) + L" Class";
    CheckValue(versioned, nullptr, description);
    CheckValue(versioned + L"\\CLSID", nullptr, clsid);
    CheckValue(progId, nullptr, description);
    CheckValue(progId + L"\\CLSID", nullptr, clsid);
    // CurVer leads from the plain program identifier to the versioned one. Under the class key,
    // ProgID holds the versioned form and VersionIndependentProgID the plain one.
    CheckValue(progId + L"\\CurVer", nullptr, versioned);
    const std::wstring key = L"CLSID\\" + clsid;
    CheckValue(key, nullptr, description);
    CheckValue(key + L"\\ProgID", nullptr, versioned);
    CheckValue(key + L"\\VersionIndependentProgID", nullptr, progId);
    Check(KeyExists(key + L"\\Programmable"), "HKCR\\" + Utf8(key) + "\\Programmable exists");
    CheckValue(key + L"\\InprocServer32", L"ThreadingModel", L"Apartment");
    CheckValue(key + L"\\TypeLib", nullptr, kLibId);
    std::wstring path;
    ReadValue(key + L"\\InprocServer32", nullptr, path);
    // The suffix has 18 characters: the backslash, 13 for the name and 4 for ".dll". The size test
    // must come first, because for a shorter path the subtraction would wrap and compare would
    // throw. The leading backslash makes sure the whole file name matches.
    Check(Lower(path).size() > 18 && Lower(path).compare(path.size() - 18, 18, L"\\zrqelcompiler.dll") == 0,
          Utf8(shape.className) + " is served by ZRQELCompiler.dll", Utf8(path));
    if (module.empty()) module = path;
    Check(path == module, Utf8(shape.className) + " names the same library");
    // Only the first class carries the application identity.
    std::wstring appId;
    bool hasAppId = ReadValue(key, L"AppID", appId);
    // Compares addresses, so it relies on the table entry pointing at CLSID_QELCompiler itself.
    if (shape.clsid == &CLSID_QELCompiler)
      Check(hasAppId && appId == kAppId, "QELCompiler class key has the AppID value");
    else
      Check(!hasAppId, Utf8(shape.className) + " class key has no AppID value");
  }
  const std::wstring typeLib = L"TypeLib\\" + kLibId + L"\\1.1";
  CheckValue(typeLib, nullptr, L"ZRQELCompiler 1.1 Type Library");
  // The platform key is the DLL's bitness, which is this client's.
  const std::wstring platform = sizeof(void*) == 8 ? L"win64" : L"win32";
  CheckValue(typeLib + L"\\409\\" + platform, nullptr, module);
  // Also under the neutral locale, where Wine's type-library marshaller looks.
  CheckValue(typeLib + L"\\0\\" + platform, nullptr, module);
  // The interfaces are marshalled from the type library.
  for (const InterfaceShape& shape : Interfaces()) {
    const std::wstring key = L"Interface\\" + Guid(*shape.iid);
    CheckValue(key, nullptr, shape.name);
    CheckValue(key + L"\\ProxyStubClsid32", nullptr, kTypeLibMarshaller);
    CheckValue(key + L"\\TypeLib", nullptr, kLibId);
  }
}

void Unregistered() {
  // Listing the topmost keys is enough: a registry key cannot outlive its parent, so a removed
  // class key takes InprocServer32, ProgID and the rest with it.
  std::vector<std::wstring> gone = {L"AppID\\" + kAppId, L"AppID\\ZRQELCompiler.DLL", L"TypeLib\\" + kLibId};
  for (const InterfaceShape& shape : Interfaces()) {
    gone.push_back(Wide(shape.progId));
    gone.push_back(Wide(shape.progId) + L".1");
    gone.push_back(L"CLSID\\" + Guid(*shape.clsid));
    gone.push_back(L"Interface\\" + Guid(*shape.iid));
  }
  for (const std::wstring& key : gone) Check(!KeyExists(key), "HKCR\\" + Utf8(key) + " is removed");
  // The shared parents stay.
  Check(KeyExists(L"AppID") && KeyExists(L"CLSID"), "HKCR\\AppID and HKCR\\CLSID are kept");
  Ptr<IUnknown> object;
  // Asks COM itself as well as the registry, so a registration left where the key checks do not
  // look would still be noticed.
  CheckHr(CoCreateInstance(CLSID_QELCompiler4, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.OutVoid()),
          REGDB_E_CLASSNOTREG, "an unregistered class cannot be created");
}

}  // namespace

// Only checks the state; the caller must have registered or unregistered the library beforehand
// and say which through the argument.
void RegistryTests(bool registered) {
  BeginGroup(registered ? "registry after registration" : "registry after unregistration");
  if (registered)
    Registered();
  else
    Unregistered();
}

}  // namespace client
