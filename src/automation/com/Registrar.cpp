// Registration of the server: the registry scripts embedded as REGISTRY resources
// 101 (application identity) and 102 to 105 (the four classes), run by a small
// interpreter of the usual script form, and the embedded type library.
//
// Script form: a root key (HKCR, HKLM, HKCU, HKU) followed by a braced body; a body
// holds keys, each "[NoRemove|ForceRemove|Delete] name [= type 'data'] [{ body }]",
// and named values "val name = type 'data'". Types: s (string), e (expandable
// string), d (number). %APPID% and %MODULE% stand for the application identity and
// the library's path; %% is a percent sign. Registering creates keys and writes
// values (a ForceRemove key is deleted whole first). Removing deletes ForceRemove
// keys whole, deletes the named values, and deletes any other key that is left
// without subkeys, except NoRemove keys.
#include <windows.h>
#include <oleauto.h>

#include <cwchar>
#include <cwctype>
#include <new>
#include <string>
#include <vector>

#include "ComModule.h"
#include "ZRQELCompiler.h"

namespace qel::com {

namespace {

// Put in place of %APPID% by the parser, so the scripts never spell the identity out themselves.
constexpr const wchar_t* kAppId = L"{C9C617A3-CF6F-489A-8C00-3779A474C289}";
// RegisterTypeLib builds its key from the attributes inside the library, while this path is
// written by hand for the neutral-locale entry and the check before removal. The identifier and
// 1.1 must therefore change together with the type library.
constexpr const wchar_t* kTypeLibKey = L"TypeLib\\{96D7F378-2D75-498D-85A5-2E8031039080}\\1.1";
constexpr int kAppIdScript = 101;
constexpr int kClassScripts[] = {102, 103, 104, 105};

// The type is the script's own letter. Its preset L's' also serves RegisterOwnTypeLib, which fills
// in nothing but the data and so gets a string written as the default value.
struct RegistryValue {
  std::wstring name;  // empty: the key's default value
  wchar_t type = L's';
  std::wstring data;
};

// One node of the parsed tree, holding its subkeys by value. hasDefault tells a key given an empty
// default value from a key given none, which the data alone could not.
struct RegistryKey {
  enum Mode { Normal, NoRemove, ForceRemove, Delete } mode = Normal;
  std::wstring name;
  bool hasDefault = false;
  RegistryValue defaultValue;
  std::vector<RegistryValue> values;
  std::vector<RegistryKey> keys;
};

// The handle is one of the predefined HKEY constants, so it is not opened here and needs no
// closing.
struct RegistryRoot {
  HKEY root = nullptr;
  std::vector<RegistryKey> keys;
};

// quoted keeps data apart from syntax: Is refuses a quoted token, so 'val', 'Delete' or '}' in
// quotes can be a key name. Unquoted words match without regard to case.
struct Token {
  std::wstring text;
  bool quoted = false;
  bool Is(const wchar_t* word) const { return !quoted && _wcsicmp(text.c_str(), word) == 0; }
};

class ScriptParser {
 public:
  // Both strings are held by reference and must outlive the parser.
  ScriptParser(const std::wstring& script, const std::wstring& module) : m_Script(script), m_Module(module) {}

  // A root joins the result after its whole body has parsed. On E_UNEXPECTED the vector may still
  // hold earlier roots, so a caller has to look at the code before using them.
  HRESULT Parse(std::vector<RegistryRoot>& roots) {
    Token token;
    while (Next(token)) {
      RegistryRoot root;
      root.root = RootKey(token);
      if (!root.root || !Expect(L"{")) return E_UNEXPECTED;
      if (!ParseBody(root.keys, nullptr)) return E_UNEXPECTED;
      roots.push_back(std::move(root));
    }
    // Next gives false both at the end of the script and at an unterminated quote; m_Failed tells
    // the two apart when that happens between roots.
    return m_Failed ? E_UNEXPECTED : S_OK;
  }

 private:
  static HKEY RootKey(const Token& token) {
    if (token.Is(L"HKCR") || token.Is(L"HKEY_CLASSES_ROOT")) return HKEY_CLASSES_ROOT;
    if (token.Is(L"HKLM") || token.Is(L"HKEY_LOCAL_MACHINE")) return HKEY_LOCAL_MACHINE;
    if (token.Is(L"HKCU") || token.Is(L"HKEY_CURRENT_USER")) return HKEY_CURRENT_USER;
    if (token.Is(L"HKU") || token.Is(L"HKEY_USERS")) return HKEY_USERS;
    return nullptr;
  }

  // Reads up to the closing brace of a body.
  bool ParseBody(std::vector<RegistryKey>& keys, std::vector<RegistryValue>* values) {
    // Nested bodies recurse over the same m_Position, and the inner call consumes its own closing
    // brace, so the outer loop resumes at the next key or value.
    Token token;
    while (Next(token)) {
      if (token.Is(L"}")) return true;
      if (token.Is(L"val")) {
        RegistryValue value;
        Token name;
        // Directly under a root key values is null, so a named value there fails the parse:
        // RegistryRoot has no place to keep it.
        if (!values || !Next(name) || !Expect(L"=") || !ParseValue(value)) return false;
        value.name = name.text;
        values->push_back(std::move(value));
        continue;
      }
      RegistryKey key;
      if (token.Is(L"NoRemove"))
        key.mode = RegistryKey::NoRemove;
      else if (token.Is(L"ForceRemove"))
        key.mode = RegistryKey::ForceRemove;
      else if (token.Is(L"Delete"))
        key.mode = RegistryKey::Delete;
      if (key.mode != RegistryKey::Normal && !Next(token)) return false;
      // An empty name would address the parent key itself in the registry calls, so even a quoted
      // '' is refused. An opening brace or equals sign in quotes is accepted as a name.
      if (token.text.empty() || (!token.quoted && (token.text == L"{" || token.text == L"="))) return false;
      key.name = token.text;
      if (Peek(L"=")) {
        Expect(L"=");
        if (!ParseValue(key.defaultValue)) return false;
        key.hasDefault = true;
      }
      if (Peek(L"{")) {
        Expect(L"{");
        if (!ParseBody(key.keys, &key.values)) return false;
      }
      keys.push_back(std::move(key));
    }
    return false;  // the script ended inside a body
  }

  bool ParseValue(RegistryValue& value) {
    Token type, data;
    if (!Next(type) || !Next(data)) return false;
    if (type.Is(L"s"))
      value.type = L's';
    else if (type.Is(L"e"))
      value.type = L'e';
    else if (type.Is(L"d"))
      value.type = L'd';
    else
      return false;
    value.data = data.text;
    return true;
  }

  bool Expect(const wchar_t* word) {
    Token token;
    return Next(token) && token.Is(word);
  }

  // Looks one token ahead and puts the position back, so the callers repeat the read with Expect
  // to consume it.
  bool Peek(const wchar_t* word) {
    std::size_t saved = m_Position;
    Token token;
    bool match = Next(token) && token.Is(word);
    m_Position = saved;
    return match;
  }

  // Tokens outside quotes end at white space alone, so braces, equals signs and type letters must
  // stand apart: "Key {" gives two tokens, "Key{" gives one.
  bool Next(Token& token) {
    while (m_Position < m_Script.size() && std::iswspace(m_Script[m_Position])) ++m_Position;
    if (m_Position >= m_Script.size()) return false;
    token = Token();
    std::wstring raw;
    if (m_Script[m_Position] == L'\'') {
      token.quoted = true;
      ++m_Position;
      for (;;) {
        if (m_Position >= m_Script.size()) {
          m_Failed = true;  // unterminated quote
          return false;
        }
        wchar_t c = m_Script[m_Position++];
        if (c == L'\'') {
          // Two quotes in a row stand for one inside the text: 'it''s' yields it's, while a single
          // quote ends the token.
          if (m_Position < m_Script.size() && m_Script[m_Position] == L'\'') {
            raw += L'\'';
            ++m_Position;
            continue;
          }
          break;
        }
        raw += c;
      }
    } else {
      while (m_Position < m_Script.size() && !std::iswspace(m_Script[m_Position])) raw += m_Script[m_Position++];
    }
    // Substitution comes after the token has been cut out, so spaces or apostrophes in the module
    // path cannot split it or end the quote. It applies to unquoted tokens as well, which lets a
    // key be named %APPID%.
    token.text = Substitute(raw);
    return true;
  }

  std::wstring Substitute(const std::wstring& raw) const {
    std::wstring out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != L'%') {
        out += raw[i];
        continue;
      }
      std::size_t end = raw.find(L'%', i + 1);
      // A percent sign without a partner is kept, together with the rest of the text.
      if (end == std::wstring::npos) {
        out += raw.substr(i);
        break;
      }
      // For a%%b, i is 1 and end is 2, so the name is empty and one percent sign is written; i
      // then moves to 2 and the loop goes on at b. An unknown name keeps its percent signs, so
      // %SystemRoot% reaches an expandable string intact.
      std::wstring name = raw.substr(i + 1, end - i - 1);
      if (name.empty())
        out += L'%';
      else if (name == L"APPID")
        out += kAppId;
      else if (name == L"MODULE")
        out += m_Module;
      else
        out += raw.substr(i, end - i + 1);
      i = end;
    }
    return out;
  }

  const std::wstring& m_Script;
  const std::wstring& m_Module;
  std::size_t m_Position = 0;
  bool m_Failed = false;
};

// A nonzero status becomes a failing HRESULT, so callers can test with SUCCEEDED and FAILED
// throughout.
HRESULT FromStatus(LONG status) { return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status); }

HRESULT WriteValue(HKEY key, const RegistryValue& value) {
  LONG status;
  if (value.type == L'd') {
    // Base 0 lets the prefix choose the radix: 16 and 0x10 both give sixteen, 010 gives eight.
    // Text that starts with no number gives 0.
    DWORD number = static_cast<DWORD>(std::wcstoul(value.data.c_str(), nullptr, 0));
    status = RegSetValueExW(key, value.name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                            sizeof number);
  } else {
    // The byte count includes the terminating null, which registry strings are expected to carry:
    // two characters take (2 + 1) * 2 = 6 bytes. An empty name sets the key's default value.
    status = RegSetValueExW(key, value.name.c_str(), 0, value.type == L'e' ? REG_EXPAND_SZ : REG_SZ,
                            reinterpret_cast<const BYTE*>(value.data.c_str()),
                            static_cast<DWORD>((value.data.size() + 1) * sizeof(wchar_t)));
  }
  return FromStatus(status);
}

// A key that is already absent counts as deleted at both steps, so a first registration with
// ForceRemove and a repeated removal succeed.
HRESULT DeleteTree(HKEY parent, const std::wstring& name) {
  LONG status = RegDeleteTreeW(parent, name.c_str());
  if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) {
    // RegDeleteTree empties the key; the key itself goes with RegDeleteKey.
    status = RegDeleteKeyW(parent, name.c_str());
    if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
  }
  return FromStatus(status);
}

// Parents are created before their children, since the new handle is the children's parent.
// RegCreateKeyEx opens a key that exists, so Normal and NoRemove keys keep whatever other values
// and subkeys they had.
HRESULT RegisterKey(HKEY parent, const RegistryKey& key) {
  if (key.mode == RegistryKey::ForceRemove || key.mode == RegistryKey::Delete) {
    HRESULT hr = DeleteTree(parent, key.name);
    if (FAILED(hr) || key.mode == RegistryKey::Delete) return hr;
  }
  HKEY handle = nullptr;
  HRESULT hr = FromStatus(RegCreateKeyExW(parent, key.name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                          KEY_READ | KEY_WRITE, nullptr, &handle, nullptr));
  if (FAILED(hr)) return hr;
  if (key.hasDefault) hr = WriteValue(handle, key.defaultValue);
  // After a failure the loops run on without doing anything instead of returning, so that control
  // reaches RegCloseKey and the first error is the one handed back.
  for (const RegistryValue& value : key.values) {
    if (SUCCEEDED(hr)) hr = WriteValue(handle, value);
  }
  for (const RegistryKey& child : key.keys) {
    if (SUCCEEDED(hr)) hr = RegisterKey(handle, child);
  }
  RegCloseKey(handle);
  return hr;
}

HRESULT UnregisterKey(HKEY parent, const RegistryKey& key) {
  // Registering deleted this key and did not create it, so there is nothing to take back.
  if (key.mode == RegistryKey::Delete) return S_OK;
  if (key.mode == RegistryKey::ForceRemove) return DeleteTree(parent, key.name);
  HKEY handle = nullptr;
  LONG status = RegOpenKeyExW(parent, key.name.c_str(), 0, KEY_READ | KEY_WRITE, &handle);
  if (status == ERROR_FILE_NOT_FOUND) return S_OK;
  HRESULT hr = FromStatus(status);
  if (FAILED(hr)) return hr;
  // Children go first: the subkey count taken below must show what is left after their removal.
  for (const RegistryKey& child : key.keys) {
    if (SUCCEEDED(hr)) hr = UnregisterKey(handle, child);
  }
  for (const RegistryValue& value : key.values) {
    if (FAILED(hr)) break;
    status = RegDeleteValueW(handle, value.name.c_str());
    // A value that is already gone leaves hr as it was.
    if (status != ERROR_FILE_NOT_FOUND) hr = FromStatus(status);
  }
  DWORD subkeys = 0;
  if (SUCCEEDED(hr))
    hr = FromStatus(RegQueryInfoKeyW(handle, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr));
  RegCloseKey(handle);
  // A key with subkeys from elsewhere stays and the result is still success. Values that remain do
  // not hold a key back, as only subkeys are counted. The handle is closed before the key is
  // deleted through its parent.
  if (FAILED(hr) || key.mode == RegistryKey::NoRemove || subkeys != 0) return hr;
  status = RegDeleteKeyW(parent, key.name.c_str());
  return status == ERROR_FILE_NOT_FOUND ? S_OK : FromStatus(status);
}

HRESULT LoadScript(int id, std::wstring& script) {
  HMODULE module = ModuleHandle();
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), L"REGISTRY");
  if (!found) return HRESULT_FROM_WIN32(GetLastError());
  HGLOBAL loaded = LoadResource(module, found);
  DWORD size = SizeofResource(module, found);
  const char* bytes = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
  if (!bytes) return HRESULT_FROM_WIN32(GetLastError());
  // Left in, the byte order mark would become part of the first token, and the root key would not
  // be recognised. The size is tested first so that the three reads stay inside the resource.
  if (size >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF && static_cast<unsigned char>(bytes[1]) == 0xBB &&
      static_cast<unsigned char>(bytes[2]) == 0xBF) {
    bytes += 3;
    size -= 3;
  }
  script.clear();
  // MultiByteToWideChar fails on a length of 0, so an empty resource is answered here as a script
  // without roots.
  if (size == 0) return S_OK;
  // The first call measures, the second converts. Resource text has no terminating null, so the
  // length is passed explicitly and the result counts no terminator either.
  int length = MultiByteToWideChar(CP_UTF8, 0, bytes, static_cast<int>(size), nullptr, 0);
  if (length <= 0) return HRESULT_FROM_WIN32(GetLastError());
  script.resize(static_cast<std::size_t>(length));
  MultiByteToWideChar(CP_UTF8, 0, bytes, static_cast<int>(size), &script[0], length);
  return S_OK;
}

HRESULT RunScript(int id, bool registering) {
  std::wstring module = ModulePath();
  if (module.empty()) return HRESULT_FROM_WIN32(GetLastError());
  std::wstring script;
  HRESULT hr = LoadScript(id, script);
  if (FAILED(hr)) return hr;
  std::vector<RegistryRoot> roots;
  // The whole script is parsed before the registry is touched. If that fails, hr is already set
  // when the loop starts, so roots parsed before the error are not applied.
  hr = ScriptParser(script, module).Parse(roots);
  for (const RegistryRoot& root : roots) {
    for (const RegistryKey& key : root.keys) {
      if (FAILED(hr)) return hr;
      hr = registering ? RegisterKey(root.root, key) : UnregisterKey(root.root, key);
    }
  }
  return hr;
}

// TypeLib\{library}\1.1\0\win64 (or win32).
std::wstring NeutralLocaleKey(SYSKIND platform) {
  return std::wstring(kTypeLibKey) + (platform == SYS_WIN64 ? L"\\0\\win64" : L"\\0\\win32");
}

HRESULT LoadOwnTypeLib(ITypeLib** library, std::wstring& path) {
  path = ModulePath();
  if (path.empty()) return HRESULT_FROM_WIN32(GetLastError());
  // REGKIND_NONE loads the library without registering it, leaving that to the explicit call with
  // its help directory; the removal uses this function too.
  return LoadTypeLibEx(path.c_str(), REGKIND_NONE, library);
}

HRESULT RegisterOwnTypeLib() {
  ITypeLib* library = nullptr;
  std::wstring path;
  HRESULT hr = LoadOwnTypeLib(&library, path);
  if (FAILED(hr)) return hr;
  // The help directory is the library's own directory.
  std::size_t separator = path.find_last_of(L"\\/");
  std::wstring directory = separator == std::wstring::npos ? std::wstring() : path.substr(0, separator);
  hr = RegisterTypeLib(library, const_cast<LPOLESTR>(path.c_str()),
                       directory.empty() ? nullptr : const_cast<LPOLESTR>(directory.c_str()));
  // The library is registered under its own locale (1033). Some type-library
  // marshallers (Wine's among them) look the library up under the neutral locale
  // only, so the path is also given there; without it no interface could be
  // marshalled to another apartment.
  TLIBATTR* attributes = nullptr;
  // Nothing returns early from here on: the attributes and the library must be released whether or
  // not the neutral-locale entry could be written.
  if (SUCCEEDED(hr)) hr = library->GetLibAttr(&attributes);
  if (SUCCEEDED(hr)) {
    if (attributes->lcid != LOCALE_NEUTRAL) {
      std::wstring key = NeutralLocaleKey(attributes->syskind);
      HKEY handle = nullptr;
      hr = FromStatus(RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                                      nullptr, &handle, nullptr));
      if (SUCCEEDED(hr)) {
        RegistryValue value;
        value.data = path;
        hr = WriteValue(handle, value);
        RegCloseKey(handle);
      }
    }
    library->ReleaseTLibAttr(attributes);
  }
  library->Release();
  return hr;
}

HRESULT UnregisterOwnTypeLib() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, kTypeLibKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return S_OK;  // not registered
  RegCloseKey(key);
  ITypeLib* library = nullptr;
  std::wstring path;
  HRESULT hr = LoadOwnTypeLib(&library, path);
  if (FAILED(hr)) return hr;
  TLIBATTR* attributes = nullptr;
  hr = library->GetLibAttr(&attributes);
  if (SUCCEEDED(hr)) {
    // The neutral-locale path written next to the registration (see above).
    if (attributes->lcid != LOCALE_NEUTRAL) hr = DeleteTree(HKEY_CLASSES_ROOT, std::wstring(kTypeLibKey) + L"\\0");
    // UnRegisterTypeLib takes away the entry of the one locale it is given, so the neutral one is
    // deleted separately, and before it.
    if (SUCCEEDED(hr))
      hr = UnRegisterTypeLib(attributes->guid, attributes->wMajorVerNum, attributes->wMinorVerNum, attributes->lcid,
                             attributes->syskind);
    library->ReleaseTLibAttr(attributes);
  }
  library->Release();
  return hr;
}

// Registry work runs with the thread's locale switched to the system default.
class SystemLocale {
 public:
  // The destructor restores the saved locale on every way out of Register and Unregister,
  // including an exception, so the calling thread keeps its own setting.
  SystemLocale() : m_Saved(GetThreadLocale()) { SetThreadLocale(LOCALE_SYSTEM_DEFAULT); }
  ~SystemLocale() { SetThreadLocale(m_Saved); }
  SystemLocale(const SystemLocale&) = delete;
  SystemLocale& operator=(const SystemLocale&) = delete;

 private:
  LCID m_Saved;
};

// The first failure stops the sequence and is returned; entries written by the steps before it
// remain.
HRESULT Register() {
  SystemLocale locale;
  HRESULT hr = RunScript(kAppIdScript, true);
  for (int id : kClassScripts) {
    if (SUCCEEDED(hr)) hr = RunScript(id, true);
  }
  // Registering the type library also registers its automation-compatible
  // interfaces for the platform's type-library marshaller.
  if (SUCCEEDED(hr)) hr = RegisterOwnTypeLib();
  return hr;
}

// The application identity is written first when registering and goes last here, after the classes
// and the type library have been removed.
HRESULT Unregister() {
  SystemLocale locale;
  HRESULT hr = S_OK;
  for (int id : kClassScripts) {
    if (SUCCEEDED(hr)) hr = RunScript(id, false);
  }
  if (SUCCEEDED(hr)) hr = UnregisterOwnTypeLib();
  if (SUCCEEDED(hr)) hr = RunScript(kAppIdScript, false);
  return hr;
}

}  // namespace

}  // namespace qel::com

// regsvr32 finds these two functions by their exported names and reports the HRESULT they return.
STDAPI DllRegisterServer() { return qel::com::Guarded(&qel::com::Register); }
STDAPI DllUnregisterServer() { return qel::com::Guarded(&qel::com::Unregister); }
