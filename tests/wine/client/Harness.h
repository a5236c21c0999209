// A small check harness for the Wine client: named checks grouped by behaviour,
// counted, with the failing ones printed, and a few COM helpers.
#pragma once

#include <windows.h>
#include <oleauto.h>
#include <ocidl.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace client {

// Records one check. `detail` is printed with a failure.
bool Check(bool condition, const std::string& what, const std::string& detail = std::string());
// Records a check that `actual` is `expected`, printing both codes on failure.
bool CheckHr(HRESULT actual, HRESULT expected, const std::string& what);
void BeginGroup(const char* name);
int Passed();
int Failed();

std::string Hex(HRESULT hr);
std::string Utf8(const std::wstring& text);
std::string Utf8(const wchar_t* text, std::size_t length);
std::wstring Wide(const std::string& utf8);
std::string FromBstr(BSTR text);  // whole length, embedded NULs kept; null is empty

// Owns one interface pointer.
template <class T>
class Ptr {
 public:
  Ptr() = default;
  explicit Ptr(T* p) : m_P(p) {}  // takes over a reference
  Ptr(const Ptr& other) : m_P(other.m_P) {
    if (m_P) m_P->AddRef();
  }
  Ptr& operator=(const Ptr& other) {
    if (this != &other) {
      Reset();
      m_P = other.m_P;
      if (m_P) m_P->AddRef();
    }
    return *this;
  }
  ~Ptr() { Reset(); }
  void Reset() {
    if (m_P) m_P->Release();
    m_P = nullptr;
  }
  T* Get() const { return m_P; }
  T* operator->() const { return m_P; }
  explicit operator bool() const { return m_P != nullptr; }
  T** Out() {
    Reset();
    return &m_P;
  }
  void** OutVoid() { return reinterpret_cast<void**>(Out()); }
  template <class U>
  HRESULT As(REFIID iid, Ptr<U>& out) const {
    if (!m_P) return E_POINTER;
    return m_P->QueryInterface(iid, out.OutVoid());
  }

 private:
  T* m_P = nullptr;
};

// Owns one BSTR.
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(const std::wstring& text) : m_B(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
  explicit Bstr(const std::string& utf8) : Bstr(Wide(utf8)) {}
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { SysFreeString(m_B); }
  BSTR* Ref() { return &m_B; }  // for in and in/out BSTR* parameters
  BSTR* Out() {
    SysFreeString(m_B);
    m_B = nullptr;
    return &m_B;
  }
  BSTR Get() const { return m_B; }
  std::string Text() const { return FromBstr(m_B); }

 private:
  BSTR m_B = nullptr;
};

// Owns one SAFEARRAY.
class SafeArray {
 public:
  SafeArray() = default;
  explicit SafeArray(SAFEARRAY* a) : m_A(a) {}
  SafeArray(const SafeArray&) = delete;
  SafeArray& operator=(const SafeArray&) = delete;
  ~SafeArray() { Reset(); }
  void Reset() {
    if (m_A) SafeArrayDestroy(m_A);
    m_A = nullptr;
  }
  SAFEARRAY** Ref() { return &m_A; }
  SAFEARRAY* Get() const { return m_A; }

 private:
  SAFEARRAY* m_A = nullptr;
};

// A sink for the event interface that counts every call made on it. It lives on
// the caller's stack, so its reference count only tells whether it was released.
class CountingSink final : public IDispatch {
 public:
  CountingSink(bool answersEvents, REFIID events) : m_AnswersEvents(answersEvents), m_Events(events) {}
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    *object = nullptr;
    if (IsEqualIID(iid, IID_IUnknown) ||
        (m_AnswersEvents && (IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, m_Events)))) {
      *object = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_Refs; }
  STDMETHODIMP_(ULONG) Release() override { return --m_Refs; }
  STDMETHODIMP GetTypeInfoCount(UINT*) override { return Count(); }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return Count(); }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return Count(); }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return Count();
  }
  int Calls() const { return m_Calls; }
  ULONG Refs() const { return m_Refs; }

 private:
  HRESULT Count() {
    ++m_Calls;
    return E_NOTIMPL;
  }
  bool m_AnswersEvents;
  IID m_Events;
  int m_Calls = 0;
  ULONG m_Refs = 1;
};

// An array object of a script engine that offers plain IDispatch only: `length`
// and elements named "0", "1", ... as properties. Elements that are tables are
// other such objects. Lives on the caller's stack; it may be called from any thread.
class PlainScriptArray final : public IDispatch {
 public:
  explicit PlainScriptArray(std::vector<VARIANT> elements) : m_Elements(std::move(elements)) {}
  ~PlainScriptArray() {
    for (VARIANT& v : m_Elements) VariantClear(&v);
  }
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    *object = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IDispatch)) return E_NOINTERFACE;
    *object = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&m_Refs); }
  STDMETHODIMP_(ULONG) Release() override { return InterlockedDecrement(&m_Refs); }
  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (count != 1) return DISP_E_UNKNOWNNAME;
    std::wstring name = names[0];
    if (name == L"length") return *ids = kLength, S_OK;
    for (std::size_t i = 0; i < m_Elements.size(); ++i)
      if (name == std::to_wstring(i)) return *ids = static_cast<DISPID>(i), S_OK;
    return DISP_E_UNKNOWNNAME;
  }
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                      UINT*) override {
    if (!(flags & DISPATCH_PROPERTYGET) || !result) return DISP_E_MEMBERNOTFOUND;
    VariantInit(result);
    if (id == kLength) {
      V_VT(result) = VT_I4;
      V_I4(result) = static_cast<LONG>(m_Elements.size());
      return S_OK;
    }
    if (id < 0 || static_cast<std::size_t>(id) >= m_Elements.size()) return DISP_E_MEMBERNOTFOUND;
    return VariantCopy(result, &m_Elements[static_cast<std::size_t>(id)]);
  }
  ULONG Refs() const { return static_cast<ULONG>(m_Refs); }

 private:
  static constexpr DISPID kLength = 1000;
  std::vector<VARIANT> m_Elements;
  LONG m_Refs = 1;
};

// A one-dimensional SAFEARRAY of BSTR with the given lower bound.
SAFEARRAY* MakeList(const std::vector<std::string>& items, LONG lowerBound = 0);
// A two-dimensional SAFEARRAY of BSTR: rows along the first (leftmost) dimension.
SAFEARRAY* MakeTable(const std::vector<std::vector<std::string>>& rows, LONG rowLowerBound = 0,
                     LONG columnLowerBound = 0);
// The strings of a one-dimensional SAFEARRAY of BSTR.
bool ReadList(SAFEARRAY* array, std::vector<std::string>& items, LONG* lowerBound = nullptr);

// Reads a whole file (UTF-8 path) as bytes; false when it cannot be read.
bool ReadFileBytes(const std::string& path, std::string& bytes);
bool WriteFileBytes(const std::string& path, const std::string& bytes);

// The first line where two texts differ, for a failure message.
std::string FirstDifference(const std::string& expected, const std::string& actual);

}  // namespace client
