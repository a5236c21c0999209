// The automation object of one compiler class: a thin adapter over one compiler
// session.
//
// One template serves the four classes. Each class's interface fixes which of the
// members below its function table reaches: the members that an older interface
// does not declare are ordinary functions nobody can call through it, so an
// IQELCompiler object has no way to set a kit list, floating pins or the switches.
//
// Every member converts its arguments (BSTR to UTF-8 text, SAFEARRAY to the
// engine's array type), calls the session operation of the same name and returns
// the session's result code unchanged. Nothing is logged or checked here, and no
// exception leaves the object. Late-bound calls first bring script arguments to the
// declared types (DispatchArguments.h); the function table is never involved.
#pragma once

#include <windows.h>
#include <oleauto.h>
#include <ocidl.h>

#include <memory>
#include <new>
#include <string>
#include <utility>

#include "ComModule.h"
#include "ComText.h"
#include "ConnectionPoint.h"
#include "DispatchArguments.h"
#include "ZRQELCompiler.h"
#include "qel/IQELCompiler4.h"

namespace qel::com {

struct QELCompilerClass {
  using Interface = ::IQELCompiler;
  static constexpr int kVersion = 1;
  static const IID& Iid() { return IID_IQELCompiler; }
};
struct QELCompiler2Class {
  using Interface = ::IQELCompiler2;
  static constexpr int kVersion = 2;
  static const IID& Iid() { return IID_IQELCompiler2; }
};
struct QELCompiler3Class {
  using Interface = ::IQELCompiler3;
  static constexpr int kVersion = 3;
  static const IID& Iid() { return IID_IQELCompiler3; }
};
struct QELCompiler4Class {
  using Interface = ::IQELCompiler4;
  static constexpr int kVersion = 4;
  static const IID& Iid() { return IID_IQELCompiler4; }
};

template <class Class>
class CompilerObject final : public Class::Interface, public ISupportErrorInfo, public IConnectionPointContainer {
  using Interface = typename Class::Interface;

 public:
  // A new object with a new session. With an outer object, only IUnknown may be
  // asked for: the outer object gets the non-delegating IUnknown.
  static HRESULT Create(IUnknown* outer, REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer && !IsEqualIID(iid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
    CompilerObject* created = nullptr;
    try {
      created = new CompilerObject(outer);
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    // The object starts with one reference on its inner unknown; the request takes
    // its own, then that first one goes.
    HRESULT hr = created->m_Inner.QueryInterface(iid, object);
    created->m_Inner.Release();
    return hr;
  }

  // ---- IUnknown: every interface but the inner one delegates ----
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    return m_Controlling->QueryInterface(iid, object);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return m_Controlling->AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return m_Controlling->Release(); }

  // ---- IDispatch, served from the embedded type library ----
  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT index, LCID, ITypeInfo** info) override {
    if (!info) return E_POINTER;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    return DispatchTypeInfo(Class::Iid(), info);
  }
  STDMETHODIMP GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (!IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    ITypeInfo* info = nullptr;
    HRESULT hr = InterfaceTypeInfo(Class::Iid(), &info);
    if (FAILED(hr)) return hr;
    hr = DispGetIDsOfNames(info, names, count, ids);
    info->Release();
    return hr;
  }
  STDMETHODIMP Invoke(DISPID member, REFIID iid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* exception, UINT* argumentError) override {
    if (!IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    ITypeInfo* info = nullptr;
    HRESULT hr = InterfaceTypeInfo(Class::Iid(), &info);
    if (FAILED(hr)) return hr;
    // The string and array parameters take what script engines pass (see
    // DispatchArguments.h); everything else is the platform's conversion alone.
    const DispatchMember* shape = (flags & DISPATCH_METHOD) ? FindDispatchMember(member, Class::kVersion) : nullptr;
    if (!shape) {
      hr = DispInvoke(static_cast<Interface*>(this), info, member, flags, params, result, exception, argumentError);
    } else {
      hr = Forward([&] {
        DispatchArguments arguments(*shape);
        HRESULT prepared = arguments.Prepare(params, argumentError);
        if (FAILED(prepared)) return prepared;
        DISPPARAMS* passed = prepared == S_OK ? arguments.Params() : params;
        HRESULT called =
            DispInvoke(static_cast<Interface*>(this), info, member, flags, passed, result, exception, argumentError);
        if (FAILED(called) || prepared != S_OK) return called;
        HRESULT written = arguments.Finish(result);
        return FAILED(written) ? written : called;
      });
    }
    info->Release();
    return hr;
  }

  // ---- The compiler's members (see the class comment) ----
  STDMETHODIMP SetQELFileName(BSTR* sQELFileName) {
    return Forward([&] { return m_Session->SetQELFileName(TextFromBstr(sQELFileName)); });
  }
  STDMETHODIMP SetFeatureList(SAFEARRAY** sFeatureCodes) {
    return ForwardArray(sFeatureCodes, [&](const StringArray* a) { return m_Session->SetFeatureList(a); });
  }
  STDMETHODIMP SetFeatureKitList(SAFEARRAY** sKitCodes) {
    return ForwardArray(sKitCodes, [&](const StringArray* a) { return m_Session->SetFeatureKitList(a); });
  }
  STDMETHODIMP SetProgramName(BSTR* sProgramName) {
    return Forward([&] { return m_Session->SetProgramName(TextFromBstr(sProgramName)); });
  }
  STDMETHODIMP SetSaveFileName(BSTR* sSaveFileName) {
    return Forward([&] { return m_Session->SetSaveFileName(TextFromBstr(sSaveFileName)); });
  }
  STDMETHODIMP Compile(BSTR* sStatus) {
    return ForwardStatus(sStatus, [&](std::string& status) { return m_Session->Compile(status); });
  }
  STDMETHODIMP GetFeatureList(SAFEARRAY** arrFeatureCodes) {
    if (!arrFeatureCodes) return E_POINTER;
    return Forward([&] {
      StringArray codes;
      HRESULT hr = m_Session->GetFeatureList(codes);
      if (FAILED(hr)) return hr;
      SAFEARRAY* replacement = nullptr;
      HRESULT made = SafeArrayFromStringArray(codes, &replacement);
      if (FAILED(made)) return made;
      // The caller's array is replaced: the old one is ours to free.
      if (*arrFeatureCodes) SafeArrayDestroy(*arrFeatureCodes);
      *arrFeatureCodes = replacement;
      return hr;
    });
  }
  STDMETHODIMP get_LogLevel(::QELLOGLEVEL* pVal) {
    return Forward([&] {
      if (!pVal) return m_Session->get_LogLevel(nullptr);
      qel::QELLOGLEVEL level = qel::LEVEL_ERROR;
      HRESULT hr = m_Session->get_LogLevel(&level);
      if (SUCCEEDED(hr)) *pVal = static_cast<::QELLOGLEVEL>(level);
      return hr;
    });
  }
  STDMETHODIMP put_LogLevel(::QELLOGLEVEL level) {
    return Forward([&] { return m_Session->put_LogLevel(static_cast<qel::QELLOGLEVEL>(level)); });
  }
  STDMETHODIMP get_Log(BSTR* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = nullptr;
    return Forward([&] {
      std::string log;
      HRESULT hr = m_Session->get_Log(log);
      if (FAILED(hr)) return hr;
      *pVal = BstrFromText(log);
      return *pVal ? hr : E_OUTOFMEMORY;
    });
  }
  STDMETHODIMP ClearLog() {
    return Forward([&] { return m_Session->ClearLog(); });
  }
  STDMETHODIMP SetProgramVar(BSTR* sVariable, BSTR* sValue) {
    return Forward([&] { return m_Session->SetProgramVar(TextFromBstr(sVariable), TextFromBstr(sValue)); });
  }
  STDMETHODIMP SetFloatingPins(SAFEARRAY** arrFloatingPinData) {
    return ForwardArray(arrFloatingPinData, [&](const StringArray* a) { return m_Session->SetFloatingPins(a); });
  }
  STDMETHODIMP get_WarningsAsErrors(VARIANT_BOOL* pVal) {
    return Forward([&] { return m_Session->get_WarningsAsErrors(pVal); });
  }
  STDMETHODIMP put_WarningsAsErrors(VARIANT_BOOL value) {
    return Forward([&] { return m_Session->put_WarningsAsErrors(value); });
  }
  STDMETHODIMP CompileEx(BSTR* sStatus, BSTR* sOptions) {
    return ForwardStatus(sStatus, [&](std::string& status) {
      return m_Session->CompileEx(status, TextFromBstr(sOptions));
    });
  }
  STDMETHODIMP get_NoFeatureCodeAsError(VARIANT_BOOL* pVal) {
    return Forward([&] { return m_Session->get_NoFeatureCodeAsError(pVal); });
  }
  STDMETHODIMP put_NoFeatureCodeAsError(VARIANT_BOOL value) {
    return Forward([&] { return m_Session->put_NoFeatureCodeAsError(value); });
  }

  // ---- ISupportErrorInfo ----
  // Only the object's own interface is declared as one that may report error
  // information; none is ever attached (the log is the report).
  STDMETHODIMP InterfaceSupportsErrorInfo(REFIID iid) override {
    return IsEqualIID(iid, Class::Iid()) ? S_OK : S_FALSE;
  }

  // ---- IConnectionPointContainer ----
  STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** points) override {
    return CreateConnectionPointEnumerator(m_Controlling, &m_Events, points);
  }
  STDMETHODIMP FindConnectionPoint(REFIID iid, IConnectionPoint** point) override {
    if (!point) return E_POINTER;
    *point = nullptr;
    if (!IsEqualIID(iid, DIID__IQELCompilerEvents)) return CONNECT_E_NOCONNECTION;
    *point = &m_Events;
    m_Events.AddRef();
    return S_OK;
  }

 private:
  // The object's own IUnknown: the identity it answers for IUnknown and, when it is
  // a part of an outer object, the one that object holds.
  class InnerUnknown final : public IUnknown {
   public:
    explicit InnerUnknown(CompilerObject* owner) : m_Owner(owner) {}
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override { return m_Owner->Find(iid, object); }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_Owner->m_Refs; }
    STDMETHODIMP_(ULONG) Release() override {
      ULONG refs = --m_Owner->m_Refs;
      if (refs == 0) delete m_Owner;
      return refs;
    }

   private:
    CompilerObject* m_Owner;
  };

  explicit CompilerObject(IUnknown* outer)
      : m_Inner(this),
        m_Controlling(outer ? outer : &m_Inner),
        m_Events(m_Controlling, static_cast<IConnectionPointContainer*>(this)),
        m_Session(CreateQELCompiler()) {
    ModuleAddRef();
  }
  ~CompilerObject() { ModuleRelease(); }
  CompilerObject(const CompilerObject&) = delete;
  CompilerObject& operator=(const CompilerObject&) = delete;

  // The interfaces an object answers for, and no others.
  HRESULT Find(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    IUnknown* found = nullptr;
    if (IsEqualIID(iid, IID_IUnknown))
      found = &m_Inner;
    else if (IsEqualIID(iid, Class::Iid()) || IsEqualIID(iid, IID_IDispatch))
      found = static_cast<Interface*>(this);
    else if (IsEqualIID(iid, IID_ISupportErrorInfo))
      found = static_cast<ISupportErrorInfo*>(this);
    else if (IsEqualIID(iid, IID_IConnectionPointContainer))
      found = static_cast<IConnectionPointContainer*>(this);
    else
      return E_NOINTERFACE;
    found->AddRef();
    *object = found;
    return S_OK;
  }

  // Runs one forwarded call; only running out of memory while converting can throw
  // here (the session's own operations never do).
  template <class Body>
  static HRESULT Forward(Body&& body) {
    return Guarded(std::forward<Body>(body));
  }

  // A host's array argument: no array at all reaches the session as a null array,
  // which it refuses.
  template <class Body>
  static HRESULT ForwardArray(SAFEARRAY** array, Body&& body) {
    return Forward([&] {
      if (!array || !*array) return body(static_cast<const StringArray*>(nullptr));
      StringArray converted;
      HRESULT hr = StringArrayFromSafeArray(*array, converted);
      if (FAILED(hr)) return hr;
      return body(&converted);
    });
  }

  // The in/out status text of Compile and CompileEx: the session sees the host's
  // text and the host gets the session's text back only where the session changed it.
  template <class Body>
  static HRESULT ForwardStatus(BSTR* status, Body&& body) {
    return Forward([&] {
      std::string given = TextFromBstr(status);
      std::string text = given;
      HRESULT hr = body(text);
      if (status && text != given) {
        BSTR replacement = BstrFromText(text);
        if (!replacement) return E_OUTOFMEMORY;
        SysFreeString(*status);
        *status = replacement;
      }
      return hr;
    });
  }

  ULONG m_Refs = 1;
  InnerUnknown m_Inner;
  IUnknown* m_Controlling;
  EventConnectionPoint m_Events;
  std::unique_ptr<qel::IQELCompiler4> m_Session;
};

}  // namespace qel::com
