// Late binding: names to dispatch identifiers from the type library (without regard
// to case), Invoke converting arguments by the members' parameter types, and the
// platform's own codes for what the type library refuses.
#include "Tests.h"

#include "Harness.h"
#include "Interfaces.h"
#include "ZRQELCompiler.h"

namespace client {

namespace {

Ptr<IDispatch> NewDispatch(const InterfaceShape& shape) {
  Ptr<IDispatch> object;
  CheckHr(CoCreateInstance(*shape.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, object.OutVoid()), S_OK,
          Utf8(shape.className) + " created for late binding");
  return object;
}

HRESULT IdOf(IDispatch* object, const std::wstring& name, DISPID& id) {
  LPOLESTR names[] = {const_cast<LPOLESTR>(name.c_str())};
  id = DISPID_UNKNOWN;
  return object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
}

std::wstring MixedCase(const std::wstring& name) {
  std::wstring out = name;
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = i % 2 ? towlower(out[i]) : towupper(out[i]);
  return out;
}

// Calls a member by name with arguments in the order written (Invoke wants them last first).
HRESULT Call(IDispatch* object, const std::wstring& name, WORD flags, std::vector<VARIANT> args, VARIANT* result,
             EXCEPINFO* exception = nullptr) {
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = IdOf(object, name, id);
  if (FAILED(hr)) return hr;
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  DISPID put = DISPID_PROPERTYPUT;
  if (flags == DISPATCH_PROPERTYPUT) {
    params.rgdispidNamedArgs = &put;
    params.cNamedArgs = 1;
  }
  EXCEPINFO ignored{};
  UINT argumentError = 0;
  if (result) VariantInit(result);
  hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, exception ? exception : &ignored,
                      &argumentError);
  if (!exception) {
    SysFreeString(ignored.bstrSource);
    SysFreeString(ignored.bstrDescription);
    SysFreeString(ignored.bstrHelpFile);
  }
  return hr;
}

VARIANT ByRef(BSTR* value) {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_BYREF | VT_BSTR;
  V_BSTRREF(&v) = value;
  return v;
}

VARIANT ByRef(SAFEARRAY** array) {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_BYREF | VT_ARRAY | VT_BSTR;
  V_ARRAYREF(&v) = array;
  return v;
}

VARIANT ByValue(BSTR value) {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_BSTR;
  V_BSTR(&v) = value;
  return v;
}

VARIANT Int(LONG value) {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_I4;
  V_I4(&v) = value;
  return v;
}

VARIANT Bool(VARIANT_BOOL value) {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_BOOL;
  V_BOOL(&v) = value;
  return v;
}

std::string LogOf(IDispatch* object) {
  VARIANT log;
  if (FAILED(Call(object, L"Log", DISPATCH_PROPERTYGET, {}, &log)) || V_VT(&log) != VT_BSTR) return "<no log>";
  std::string text = FromBstr(V_BSTR(&log));
  VariantClear(&log);
  return text;
}

void Names() {
  for (const InterfaceShape& shape : Interfaces()) {
    Ptr<IDispatch> object = NewDispatch(shape);
    if (!object) continue;
    const std::string where = Utf8(shape.className);
    UINT count = 0;
    object->GetTypeInfoCount(&count);
    Check(count == 1, where + " has type information");
    Ptr<ITypeInfo> info;
    if (SUCCEEDED(object->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.Out())) && info) {
      TYPEATTR* attributes = nullptr;
      info->GetTypeAttr(&attributes);
      Check(IsEqualIID(attributes->guid, *shape.iid), where + " type information is its interface's");
      info->ReleaseTypeAttr(attributes);
    } else {
      Check(false, where + " gives its type information");
    }
    CheckHr(object->GetTypeInfo(1, LOCALE_USER_DEFAULT, info.Out()), DISP_E_BADINDEX, where + " has one type information");

    for (const MemberShape& member : shape.members) {
      DISPID id = 0;
      HRESULT hr = IdOf(object.Get(), MixedCase(member.name), id);
      Check(hr == S_OK && id == member.id,
            where + " " + Utf8(MixedCase(member.name)) + " is dispatch id " + std::to_string(member.id),
            Hex(hr) + " id " + std::to_string(id));
    }
    // The members a newer interface added are unknown names on the older objects.
    const InterfaceShape& newest = Interfaces().back();
    for (const MemberShape& member : newest.members) {
      if (member.kind == INVOKE_PROPERTYPUT) continue;  // one check per name
      bool own = false;
      for (const MemberShape& m : shape.members) own = own || m.id == member.id;
      if (own) continue;
      DISPID id = 0;
      CheckHr(IdOf(object.Get(), member.name, id), DISP_E_UNKNOWNNAME, where + " does not know " + Utf8(member.name));
      DISPPARAMS none{nullptr, nullptr, 0, 0};
      VARIANT result;
      VariantInit(&result);
      HRESULT hr = object->Invoke(member.id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                                  &none, &result, nullptr, nullptr);
      CheckHr(hr, DISP_E_MEMBERNOTFOUND, where + " has no member with dispatch id " + std::to_string(member.id));
      VariantClear(&result);
    }
    DISPID id = 0;
    CheckHr(IdOf(object.Get(), L"NoSuchMember", id), DISP_E_UNKNOWNNAME, where + " refuses an unknown name");
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    CheckHr(object->Invoke(9, IID_IQELCompiler, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
            DISP_E_UNKNOWNINTERFACE, where + " Invoke wants IID_NULL");
  }
}

void Members(const std::string& master) {
  Ptr<IDispatch> c = NewDispatch(Interfaces().back());
  if (!c) return;
  VARIANT result;
  CheckHr(Call(c.Get(), L"LogLevel", DISPATCH_PROPERTYPUT, {Int(LEVEL_ALL)}, nullptr), S_OK, "LogLevel written");
  CheckHr(Call(c.Get(), L"LogLevel", DISPATCH_PROPERTYGET, {}, &result), S_OK, "LogLevel read");
  Check(V_VT(&result) == VT_I4 && V_I4(&result) == LEVEL_ALL, "LogLevel reads back as a 32-bit integer",
        "vt " + std::to_string(V_VT(&result)));
  VariantClear(&result);

  // A string by value is converted for the BSTR* parameter; so is one by reference.
  Bstr bare(std::string("bare.zrf")), byReference(std::string("also-bare.zrf"));
  CheckHr(Call(c.Get(), L"SetSaveFileName", DISPATCH_METHOD, {ByValue(bare.Get())}, nullptr), S_OK,
          "SetSaveFileName with a string by value");
  CheckHr(Call(c.Get(), L"SetSaveFileName", DISPATCH_METHOD, {ByRef(byReference.Ref())}, nullptr), S_OK,
          "SetSaveFileName with a string by reference");
  std::string log = LogOf(c.Get());
  Check(log.find("Output file name set to 'bare.zrf'") != std::string::npos &&
            log.find("Output file name set to 'also-bare.zrf'") != std::string::npos,
        "both strings reached the session", log);

  // A string inside a variant passed by reference (a script's variable) is refused.
  VARIANT inner = ByValue(bare.Get());
  VARIANT variantRef;
  VariantInit(&variantRef);
  V_VT(&variantRef) = VT_BYREF | VT_VARIANT;
  V_VARIANTREF(&variantRef) = &inner;
  CheckHr(Call(c.Get(), L"SetSaveFileName", DISPATCH_METHOD, {variantRef}, nullptr), DISP_E_TYPEMISMATCH,
          "a variant by reference for a BSTR* parameter is a type mismatch");
  CheckHr(Call(c.Get(), L"SetProgramVar", DISPATCH_METHOD, {ByValue(bare.Get())}, nullptr), DISP_E_BADPARAMCOUNT,
          "a missing argument is refused by the platform");

  Bstr path(master);
  CheckHr(Call(c.Get(), L"SetQELFileName", DISPATCH_METHOD, {ByRef(path.Ref())}, nullptr), S_OK, "SetQELFileName");
  SafeArray codes;
  CheckHr(Call(c.Get(), L"GetFeatureList", DISPATCH_METHOD, {ByRef(codes.Ref())}, nullptr), S_OK, "GetFeatureList");
  std::vector<std::string> items;
  Check(ReadList(codes.Get(), items) && items == std::vector<std::string>{"F_BASE", "F_OPT", "F_X"},
        "GetFeatureList fills the caller's array by reference");
  CheckHr(Call(c.Get(), L"SetFeatureList", DISPATCH_METHOD, {ByRef(codes.Ref())}, nullptr), S_OK,
          "SetFeatureList with an array by reference");
  SafeArray kits(MakeList({"F_X"}));
  CheckHr(Call(c.Get(), L"SetFeatureKitList", DISPATCH_METHOD, {ByRef(kits.Ref())}, nullptr), S_OK,
          "SetFeatureKitList with an array by reference");
  SafeArray table(MakeTable({{"PA", "W5-1", "J1", "PX"}}));
  CheckHr(Call(c.Get(), L"SetFloatingPins", DISPATCH_METHOD, {ByRef(table.Ref())}, nullptr), S_OK,
          "SetFloatingPins with a table by reference");

  // An array of variants (what a script builds) does not fit SAFEARRAY(BSTR)*.
  SAFEARRAYBOUND bound{1, 0};
  SafeArray variants(SafeArrayCreate(VT_VARIANT, 1, &bound));
  VARIANT variantArray;
  VariantInit(&variantArray);
  V_VT(&variantArray) = VT_BYREF | VT_ARRAY | VT_VARIANT;
  V_ARRAYREF(&variantArray) = variants.Ref();
  CheckHr(Call(c.Get(), L"SetFeatureList", DISPATCH_METHOD, {variantArray}, nullptr), DISP_E_TYPEMISMATCH,
          "an array of variants is a type mismatch");

  CheckHr(Call(c.Get(), L"WarningsAsErrors", DISPATCH_PROPERTYPUT, {Bool(VARIANT_TRUE)}, nullptr), S_OK,
          "WarningsAsErrors written");
  CheckHr(Call(c.Get(), L"WarningsAsErrors", DISPATCH_PROPERTYGET, {}, &result), S_OK, "WarningsAsErrors read");
  Check(V_VT(&result) == VT_BOOL && V_BOOL(&result) == VARIANT_TRUE, "WarningsAsErrors reads back true");
  VariantClear(&result);

  // A member's failure: the platform reports it as an exception carrying the
  // member's own code.
  Bstr status(std::string("untouched")), badOptions(std::string("s"));
  EXCEPINFO exception{};
  HRESULT hr = Call(c.Get(), L"CompileEx", DISPATCH_METHOD, {ByRef(status.Ref()), ByRef(badOptions.Ref())}, nullptr,
                    &exception);
  Check(hr == DISP_E_EXCEPTION && exception.scode == STG_E_INVALIDFLAG,
        "a failing member reaches a late-bound caller as its own code", Hex(hr) + " scode " + Hex(exception.scode));
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
  Check(status.Text() == "untouched", "the status text stays as passed", status.Text());
}

}  // namespace

void LateBindingTests(const std::string& dataDir) {
  BeginGroup("late binding: names");
  Names();
  BeginGroup("late binding: members");
  Members(dataDir + "/full-master.qel");
}

}  // namespace client
