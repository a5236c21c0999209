// Calls from another apartment: the interfaces are marshalled by the platform's
// type-library marshaller, which registration set up for them. A thread of the
// multithreaded apartment drives an object that lives in this single-threaded
// apartment, strings and arrays in both directions.
#include "Tests.h"

#include <memory>

#include "Harness.h"
#include "ZRQELCompiler.h"

namespace client {

namespace {

struct Remote {
  IStream* stream = nullptr;
  std::string master;
  HRESULT unmarshalled = E_FAIL, loaded = E_FAIL, listed = E_FAIL, selected = E_FAIL, logged = E_FAIL;
  bool sameThread = true;
  std::vector<std::string> codes;
  std::string log;
  // Late-bound through the proxy, with script-style arguments.
  HRESULT lateSelected = E_FAIL, lateListed = E_FAIL, lateMismatch = E_FAIL, lateObject = E_FAIL;
  std::string objectLog;
  // Outlives the other apartment, whose stub may release it as late as CoUninitialize.
  std::unique_ptr<PlainScriptArray> scriptArray;
  UINT mismatchPosition = 0xFFFF;
  VARTYPE listedType = VT_EMPTY;
  std::vector<std::string> lateCodes;
  std::string lateLog;
};

// Invoke by name through the proxy, arguments last first as Invoke wants them.
HRESULT Invoke(IDispatch* object, const wchar_t* name, std::vector<VARIANT> reversed, UINT* position = nullptr) {
  DISPID id = DISPID_UNKNOWN;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) return hr;
  DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  UINT ignored = 0;
  return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr,
                        position ? position : &ignored);
}

void LateThroughProxy(IQELCompiler4* c, Remote& r) {
  Ptr<IDispatch> d;
  if (FAILED(c->QueryInterface(IID_IDispatch, d.OutVoid()))) return;
  // A VBScript variable holding an array of variants.
  SAFEARRAYBOUND bound{2, 0};
  SAFEARRAY* variants = SafeArrayCreate(VT_VARIANT, 1, &bound);
  const wchar_t* codes[] = {L"F_BASE", L"F_X"};
  for (LONG i = 0; i < 2; ++i) {
    VARIANT cell;
    V_VT(&cell) = VT_BSTR;
    V_BSTR(&cell) = SysAllocString(codes[i]);
    SafeArrayPutElement(variants, &i, &cell);
    VariantClear(&cell);
  }
  VARIANT variable, ref;
  V_VT(&variable) = VT_ARRAY | VT_VARIANT;
  V_ARRAY(&variable) = variants;
  V_VT(&ref) = VT_BYREF | VT_VARIANT;
  V_VARIANTREF(&ref) = &variable;
  r.lateSelected = Invoke(d.Get(), L"SetFeatureList", {ref});
  VariantClear(&variable);

  // GetFeatureList into an Empty variable.
  VariantInit(&variable);
  r.lateListed = Invoke(d.Get(), L"GetFeatureList", {ref});
  r.listedType = V_VT(&variable);
  if (V_VT(&variable) == (VT_ARRAY | VT_VARIANT)) {
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(V_ARRAY(&variable), 1, &lower);
    SafeArrayGetUBound(V_ARRAY(&variable), 1, &upper);
    for (LONG i = lower; i <= upper; ++i) {
      VARIANT cell;
      VariantInit(&cell);
      SafeArrayGetElement(V_ARRAY(&variable), &i, &cell);
      r.lateCodes.push_back(V_VT(&cell) == VT_BSTR ? FromBstr(V_BSTR(&cell)) : "<not a string>");
      VariantClear(&cell);
    }
  }
  VariantClear(&variable);

  // A one-dimensional table: refused with its position, across the apartments too.
  SAFEARRAY* flat = MakeList({"PA", "W5", "J1", "PX"});
  V_VT(&variable) = VT_ARRAY | VT_BSTR;
  V_ARRAY(&variable) = flat;
  r.lateMismatch = Invoke(d.Get(), L"SetFloatingPins", {ref}, &r.mismatchPosition);
  VariantClear(&variable);
  Bstr log;
  c->get_Log(log.Out());
  r.lateLog = log.Text();

  // An array object of this apartment (as JScript's are): the object reads it back
  // through a proxy of its own.
  std::vector<VARIANT> cells(2);
  const wchar_t* kits[] = {L"F_OPT", L"F_X"};
  for (std::size_t i = 0; i < cells.size(); ++i) {
    V_VT(&cells[i]) = VT_BSTR;
    V_BSTR(&cells[i]) = SysAllocString(kits[i]);
  }
  r.scriptArray.reset(new PlainScriptArray(cells));
  VARIANT object;
  V_VT(&object) = VT_DISPATCH;
  V_DISPATCH(&object) = r.scriptArray.get();
  c->ClearLog();
  r.lateObject = Invoke(d.Get(), L"SetFeatureList", {object});
  c->get_Log(log.Out());
  r.objectLog = log.Text();
}

DWORD WINAPI RemoteHost(void* parameter) {
  Remote& r = *static_cast<Remote*>(parameter);
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  IQELCompiler4* c = nullptr;
  r.unmarshalled = CoGetInterfaceAndReleaseStream(r.stream, IID_IQELCompiler4, reinterpret_cast<void**>(&c));
  if (SUCCEEDED(r.unmarshalled)) {
    // A proxy, not the object itself: a direct pointer would be the same object
    // whichever apartment asked.
    Ptr<IUnknown> marshal;
    r.sameThread = FAILED(c->QueryInterface(IID_IMarshal, marshal.OutVoid()));
    Bstr master(r.master);
    r.loaded = c->SetQELFileName(master.Ref());
    SafeArray codes(MakeList({"stale"}));
    r.listed = c->GetFeatureList(codes.Ref());
    ReadList(codes.Get(), r.codes);
    r.selected = c->SetFeatureList(codes.Ref());
    Bstr log;
    r.logged = c->get_Log(log.Out());
    r.log = log.Text();
    LateThroughProxy(c, r);
    c->Release();
  }
  CoUninitialize();
  return 0;
}

}  // namespace

void MarshallingTests(const std::string& dataDir) {
  BeginGroup("marshalling to another apartment");
  Ptr<IQELCompiler4> c;
  if (!CheckHr(CoCreateInstance(CLSID_QELCompiler4, nullptr, CLSCTX_INPROC_SERVER, IID_IQELCompiler4, c.OutVoid()),
               S_OK, "object created"))
    return;
  c->put_LogLevel(LEVEL_ALL);
  Remote r;
  r.master = dataDir + "/full-master.qel";
  if (!CheckHr(CoMarshalInterThreadInterfaceInStream(IID_IQELCompiler4, c.Get(), &r.stream), S_OK,
               "IQELCompiler4 can be marshalled"))
    return;
  HANDLE thread = CreateThread(nullptr, 0, &RemoteHost, &r, 0, nullptr);
  if (!Check(thread != nullptr, "the other apartment's thread starts")) return;
  // The calls arrive as messages of this apartment: wait while dispatching them.
  DWORD index = 0;
  HRESULT waited = CoWaitForMultipleHandles(0, 60000, 1, &thread, &index);
  CloseHandle(thread);
  if (!CheckHr(waited, S_OK, "the other apartment finished")) return;
  CheckHr(r.unmarshalled, S_OK, "the other apartment gets a proxy");
  Check(!r.sameThread, "the calls go through a proxy");
  CheckHr(r.loaded, S_OK, "SetQELFileName through the proxy");
  CheckHr(r.listed, S_OK, "GetFeatureList through the proxy");
  Check(r.codes == std::vector<std::string>{"F_BASE", "F_OPT", "F_X"}, "the array comes back through the proxy",
        std::to_string(r.codes.size()) + " codes");
  CheckHr(r.selected, S_OK, "SetFeatureList through the proxy");
  CheckHr(r.logged, S_OK, "Log through the proxy");
  Check(r.log.find("INFO   :  Selecting features:\r\nINFO   :  F_BASE\r\nINFO   :  F_OPT\r\nINFO   :  F_X\r\n") !=
            std::string::npos,
        "the array reached the object intact", r.log);
  CheckHr(r.lateSelected, S_OK, "SetFeatureList through the proxy with a variable of variants");
  Check(r.lateLog.find("INFO   :  Selecting features:\r\nINFO   :  F_BASE\r\nINFO   :  F_X\r\n") != std::string::npos,
        "the variants reached the object as strings", r.lateLog);
  CheckHr(r.lateListed, S_OK, "GetFeatureList through the proxy into an Empty variable");
  Check(r.listedType == (VT_ARRAY | VT_VARIANT) && r.lateCodes == std::vector<std::string>{"F_BASE", "F_OPT", "F_X"},
        "the variable came back holding the codes as variants", "vt " + std::to_string(r.listedType));
  CheckHr(r.lateObject, S_OK, "SetFeatureList through the proxy with an array object of the other apartment");
  Check(r.objectLog.find("INFO   :  Selecting features:\r\nINFO   :  F_OPT\r\nINFO   :  F_X\r\n") != std::string::npos,
        "the array object's elements reached the object", r.objectLog);
  Check(r.lateMismatch == DISP_E_TYPEMISMATCH && r.mismatchPosition == 0,
        "a wrong table is a type mismatch at its position through the proxy",
        Hex(r.lateMismatch) + " at " + std::to_string(r.mismatchPosition));
}

}  // namespace client
