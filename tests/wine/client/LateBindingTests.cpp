// Late binding: names to dispatch identifiers from the type library (without regard
// to case), Invoke converting arguments by the members' parameter types, and the
// platform's own codes for what the type library refuses.
#include "Tests.h"

#include <functional>
#include <memory>

#include "Harness.h"
#include "Interfaces.h"
#include "ZRQELCompiler.h"

namespace client {

namespace {

// Creates the shape's class and asks for IDispatch directly, so the tests that use it reach the
// object through names and dispatch identifiers. A failed creation is recorded as a failed check
// and leaves the pointer empty, which is why callers test it before going on.
Ptr<IDispatch> NewDispatch(const InterfaceShape& shape) {
  Ptr<IDispatch> object;
  CheckHr(CoCreateInstance(*shape.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, object.OutVoid()), S_OK,
          Utf8(shape.className) + " created for late binding");
  return object;
}

// The identifier is preset to DISPID_UNKNOWN, so a lookup that fails without writing it cannot
// leave an old value behind. The cast is there because GetIDsOfNames takes non-const strings.
HRESULT IdOf(IDispatch* object, const std::wstring& name, DISPID& id) {
  LPOLESTR names[] = {const_cast<LPOLESTR>(name.c_str())};
  id = DISPID_UNKNOWN;
  return object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
}

// Alternates the case by position, upper on even indexes and lower on odd ones: LogLevel becomes
// LoGlEvEl. A lookup that compared case would therefore miss the name.
std::wstring MixedCase(const std::wstring& name) {
  std::wstring out = name;
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = i % 2 ? towlower(out[i]) : towupper(out[i]);
  return out;
}

// Calls a member by name with arguments in the order written (Invoke wants them last first).
HRESULT Call(IDispatch* object, const std::wstring& name, WORD flags, std::vector<VARIANT> args, VARIANT* result,
             EXCEPINFO* exception = nullptr, UINT* argumentErrorOut = nullptr) {
  // A name that cannot be found ends the call here with the lookup's own code. In that case
  // result, exception and argumentErrorOut are all left untouched, so they must not be read as if
  // Invoke had run.
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = IdOf(object, name, id);
  if (FAILED(hr)) return hr;
  // The VARIANTs are copied as plain structures, so strings and arrays inside them still belong to
  // the caller. With {a, b} as args, reversed[0] is b and reversed[1] is a; an argument position
  // of 1 therefore means the first of two arguments as written.
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  DISPID put = DISPID_PROPERTYPUT;
  // A property put has to name its new value with DISPID_PROPERTYPUT, or IDispatch does not accept
  // it as a put. The variable put must stay alive until Invoke returns, because params holds its
  // address.
  if (flags == DISPATCH_PROPERTYPUT) {
    params.rgdispidNamedArgs = &put;
    params.cNamedArgs = 1;
  }
  EXCEPINFO ignored{};
  UINT argumentError = 0xFFFF;  // what no argument position is
  // VariantInit does not free what the variable held before, so a caller that reuses one result
  // must clear it between calls.
  if (result) VariantInit(result);
  hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, exception ? exception : &ignored,
                      &argumentError);
  if (argumentErrorOut) *argumentErrorOut = argumentError;
  // With no EXCEPINFO from the caller, the three strings a failing member may have supplied are
  // freed here. A caller that passes its own structure takes over those strings and must free them
  // itself.
  if (!exception) {
    SysFreeString(ignored.bstrSource);
    SysFreeString(ignored.bstrDescription);
    SysFreeString(ignored.bstrHelpFile);
  }
  return hr;
}

// The VARIANT borrows the caller's BSTR variable: the variable must outlive the call, and the
// called member may put another string into it. Clearing a by-reference VARIANT does not free what
// it points at.
VARIANT ByRef(BSTR* value) {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_BYREF | VT_BSTR;
  V_BSTRREF(&v) = value;
  return v;
}

// Carries the address of the array pointer rather than the array, so the same form serves for
// passing a list in and for letting the member replace it, as GetFeatureList does.
VARIANT ByRef(SAFEARRAY** array) {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_BYREF | VT_ARRAY | VT_BSTR;
  V_ARRAYREF(&v) = array;
  return v;
}

// Takes the BSTR without copying it. Callers pass strings that a Bstr still owns, so this VARIANT
// must not be cleared, or the string would be freed twice.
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

// Returns the log, or a marker text if it cannot be read as a string. The marker is not empty, so
// a test that expects an empty log also fails when the log cannot be read at all.
std::string LogOf(IDispatch* object) {
  VARIANT log;
  if (FAILED(Call(object, L"Log", DISPATCH_PROPERTYGET, {}, &log)) || V_VT(&log) != VT_BSTR) return "<no log>";
  std::string text = FromBstr(V_BSTR(&log));
  VariantClear(&log);
  return text;
}

// Checks name lookup on every class in the table: the type information, each of the class's own
// members in mixed case, the members it must not know, and Invoke's refusal of a foreign interface
// identifier.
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
      // The attributes belong to the type information object and go back through the same object.
      // That has to happen before info is reused for the next GetTypeInfo call.
      info->GetTypeAttr(&attributes);
      Check(IsEqualIID(attributes->guid, *shape.iid), where + " type information is its interface's");
      info->ReleaseTypeAttr(attributes);
    } else {
      Check(false, where + " gives its type information");
    }
    // One type information means that index 0 is the sole valid index, so 1 is the nearest one
    // that must be refused.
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
      // Membership is decided by dispatch identifier, not by name, because the Invoke check
      // further down uses the identifier without any lookup.
      for (const MemberShape& m : shape.members) own = own || m.id == member.id;
      if (own) continue;
      DISPID id = 0;
      CheckHr(IdOf(object.Get(), member.name, id), DISP_E_UNKNOWNNAME, where + " does not know " + Utf8(member.name));
      DISPPARAMS none{nullptr, nullptr, 0, 0};
      VARIANT result;
      VariantInit(&result);
      // Method and property-get are both allowed, so a refusal comes from the missing identifier
      // and not from asking for the wrong kind of member.
      HRESULT hr = object->Invoke(member.id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                                  &none, &result, nullptr, nullptr);
      CheckHr(hr, DISP_E_MEMBERNOTFOUND, where + " has no member with dispatch id " + std::to_string(member.id));
      VariantClear(&result);
    }
    DISPID id = 0;
    CheckHr(IdOf(object.Get(), L"NoSuchMember", id), DISP_E_UNKNOWNNAME, where + " refuses an unknown name");
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    // IDispatch reserves this parameter, and the value must be IID_NULL. Passing a real interface
    // identifier has to be refused even though it names an interface of this library.
    CheckHr(object->Invoke(9, IID_IQELCompiler, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
            DISP_E_UNKNOWNINTERFACE, where + " Invoke wants IID_NULL");
  }
}

// Runs one object of the newest class through its properties, strings, arrays and a failing
// member. The steps share that object's state: the log level comes first so that the log can be
// searched, and the master is loaded before its features are listed.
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

  // SetProgramVar takes two strings, as the two-argument calls in ScriptArgumentErrors show; with
  // one, the call is refused on the count before any argument is looked at.
  CheckHr(Call(c.Get(), L"SetProgramVar", DISPATCH_METHOD, {ByValue(bare.Get())}, nullptr), DISP_E_BADPARAMCOUNT,
          "a missing argument is refused by the platform");

  Bstr path(master);
  CheckHr(Call(c.Get(), L"SetQELFileName", DISPATCH_METHOD, {ByRef(path.Ref())}, nullptr), S_OK, "SetQELFileName");
  SafeArray codes;
  CheckHr(Call(c.Get(), L"GetFeatureList", DISPATCH_METHOD, {ByRef(codes.Ref())}, nullptr), S_OK, "GetFeatureList");
  std::vector<std::string> items;
  Check(ReadList(codes.Get(), items) && items == std::vector<std::string>{"F_BASE", "F_OPT", "F_X"},
        "GetFeatureList fills the caller's array by reference");
  // Hands back the array that GetFeatureList has just filled, so the output of one member is
  // proved fit as the input of another.
  CheckHr(Call(c.Get(), L"SetFeatureList", DISPATCH_METHOD, {ByRef(codes.Ref())}, nullptr), S_OK,
          "SetFeatureList with an array by reference");
  SafeArray kits(MakeList({"F_X"}));
  CheckHr(Call(c.Get(), L"SetFeatureKitList", DISPATCH_METHOD, {ByRef(kits.Ref())}, nullptr), S_OK,
          "SetFeatureKitList with an array by reference");
  SafeArray table(MakeTable({{"PA", "W5-1", "J1", "PX"}}));
  CheckHr(Call(c.Get(), L"SetFloatingPins", DISPATCH_METHOD, {ByRef(table.Ref())}, nullptr), S_OK,
          "SetFloatingPins with a table by reference");

  CheckHr(Call(c.Get(), L"WarningsAsErrors", DISPATCH_PROPERTYPUT, {Bool(VARIANT_TRUE)}, nullptr), S_OK,
          "WarningsAsErrors written");
  CheckHr(Call(c.Get(), L"WarningsAsErrors", DISPATCH_PROPERTYGET, {}, &result), S_OK, "WarningsAsErrors read");
  Check(V_VT(&result) == VT_BOOL && V_BOOL(&result) == VARIANT_TRUE, "WarningsAsErrors reads back true");
  VariantClear(&result);

  // A member's failure: the platform reports it as an exception carrying the
  // member's own code.
  Bstr status(std::string("untouched")), badOptions(std::string("s"));
  // Passed to Call explicitly because the test needs scode: Invoke itself returns just
  // DISP_E_EXCEPTION, and the member's own code travels inside this structure. Its strings are
  // then freed below.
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


// ---- what script engines pass: VARIANTs by reference, arrays of VARIANTs ----

VARIANT RefTo(VARIANT* inner) {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_BYREF | VT_VARIANT;
  V_VARIANTREF(&v) = inner;
  return v;
}

// The array is not copied, and clearing this VARIANT destroys it. Each array therefore needs one
// owner: either the VARIANT is cleared, or a SafeArray or clean-up list frees the array and the
// VARIANT is simply dropped.
VARIANT ArrayValue(SAFEARRAY* array, VARTYPE element) {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_ARRAY | element;
  V_ARRAY(&v) = array;
  return v;
}

// The called member may destroy the array and store another through the pointer, so afterwards the
// caller has to use and free whatever its own variable then holds. A null address is accepted here
// on purpose, as one of the refused arguments.
VARIANT ArrayRef(SAFEARRAY** array, VARTYPE element) {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_BYREF | VT_ARRAY | element;
  V_ARRAYREF(&v) = array;
  return v;
}

// Allocates a new BSTR, which belongs to whoever receives the VARIANT: it is cleared, freed with
// SysFreeString, or handed over to an array made by MakeVariants.
VARIANT Text(const std::string& text) {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_BSTR;
  V_BSTR(&v) = SysAllocString(Wide(text).c_str());
  return v;
}

// A SAFEARRAY of VARIANT with the given shape, cells in memory order (the first
// dimension varying fastest); it takes the cells over.
SAFEARRAY* MakeVariants(std::vector<VARIANT> cells, std::vector<SAFEARRAYBOUND> bounds) {
  SAFEARRAY* array = SafeArrayCreate(VT_VARIANT, static_cast<UINT>(bounds.size()), bounds.data());
  VARIANT* data = nullptr;
  if (array && SUCCEEDED(SafeArrayAccessData(array, reinterpret_cast<void**>(&data)))) {
    // Writes the structures straight into the array's memory. SafeArrayPutElement would copy each
    // string and leave the original with the caller; this way the array owns the originals and
    // frees them when it is destroyed.
    for (std::size_t i = 0; i < cells.size(); ++i) data[i] = cells[i];
    SafeArrayUnaccessData(array);
  }
  return array;
}
SAFEARRAY* MakeVariantList(std::vector<VARIANT> cells, LONG lowerBound = 0) {
  // The count is taken before the vector is moved, because both are arguments of the same call and
  // a moved-from vector no longer tells its size.
  ULONG count = static_cast<ULONG>(cells.size());
  return MakeVariants(std::move(cells), {{count, lowerBound}});
}

// The strings of a one-dimensional SAFEARRAY of VARIANTs that all hold BSTRs.
bool ReadVariantList(SAFEARRAY* array, std::vector<std::string>& items) {
  items.clear();
  VARTYPE type = VT_EMPTY;
  if (!array || SafeArrayGetDim(array) != 1 || FAILED(SafeArrayGetVartype(array, &type)) || type != VT_VARIANT)
    return false;
  // These starting values describe an empty range, so the loop does not run if the bounds cannot
  // be read. An array with no elements likewise gives an empty list and true.
  LONG lower = 0, upper = -1;
  SafeArrayGetLBound(array, 1, &lower);
  SafeArrayGetUBound(array, 1, &upper);
  for (LONG i = lower; i <= upper; ++i) {
    VARIANT cell;
    VariantInit(&cell);
    // SafeArrayGetElement returns a copy, so each cell is cleared on both paths, the comma
    // expression doing it before the early return. On false, items may already hold the strings
    // read so far.
    if (FAILED(SafeArrayGetElement(array, &i, &cell)) || V_VT(&cell) != VT_BSTR) return VariantClear(&cell), false;
    items.push_back(FromBstr(V_BSTR(&cell)));
    VariantClear(&cell);
  }
  return true;
}

// Prepares an object of the newest class with the master loaded. The log level is set before
// loading and the log is cleared afterwards, so what a test later finds in the log comes from its
// own calls. The result is empty if the object could not be created.
Ptr<IDispatch> LoadedObject(const std::string& master) {
  Ptr<IDispatch> c = NewDispatch(Interfaces().back());
  if (!c) return c;
  Call(c.Get(), L"LogLevel", DISPATCH_PROPERTYPUT, {Int(LEVEL_ALL)}, nullptr);
  Bstr path(master);
  CheckHr(Call(c.Get(), L"SetQELFileName", DISPATCH_METHOD, {ByRef(path.Ref())}, nullptr), S_OK, "master loaded");
  Call(c.Get(), L"ClearLog", DISPATCH_METHOD, {}, nullptr);
  return c;
}

// The whole run of lines is searched for as one text, so the codes must appear in this order with
// nothing between them. Lines after F_OPT do not disturb the match.
const char* const kSelected = "INFO   :  Selecting features:\r\nINFO   :  F_BASE\r\nINFO   :  F_OPT\r\n";

// The added reference balances the Release that VariantClear performs on a VT_DISPATCH value. The
// pointer must not be null.
VARIANT Object(IDispatch* object) {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_DISPATCH;
  V_DISPATCH(&v) = object;
  object->AddRef();
  return v;
}

// Arrays as script objects: read through IDispatch alone, a table as rows.
void PlainScriptObjects(const std::string& master) {
  Ptr<IDispatch> c = LoadedObject(master);
  if (!c) return;
  PlainScriptArray list({Text("F_BASE"), Text("F_OPT")});
  VARIANT argument = Object(&list);
  CheckHr(Call(c.Get(), L"SetFeatureList", DISPATCH_METHOD, {argument}, nullptr), S_OK,
          "SetFeatureList takes an array object");
  VariantClear(&argument);
  std::string log = LogOf(c.Get());
  Check(log.find(kSelected) != std::string::npos, "the session got the object's elements", log);
  {
    PlainScriptArray row1({Text("PA"), Text("W5-1"), Text("J1"), Text("PX")});
    PlainScriptArray row2({Text("PU"), Text("W5"), Text("J1"), Text("PY")});
    PlainScriptArray table({Object(&row1), Object(&row2)});
    CheckHr(Call(c.Get(), L"SetFloatingPins", DISPATCH_METHOD, {Object(&table)}, nullptr), S_OK,
            "SetFloatingPins takes an array object of rows");
    // The first row is good and the second is a plain string, so the refusal has to come from
    // looking at every row. The position reported is still that of the whole argument, which is 0.
    PlainScriptArray ragged({Object(&row1), Text("F_OPT")});
    UINT position = 0xFFFF;
    HRESULT hr = Call(c.Get(), L"SetFloatingPins", DISPATCH_METHOD, {Object(&ragged)}, nullptr, nullptr, &position);
    Check(hr == DISP_E_TYPEMISMATCH && position == 0, "a row that is no array object is a type mismatch", Hex(hr));
    position = 0xFFFF;
    // The same rows that were accepted as a table are wrong for a list, where each element has to
    // become a string and an array object does not.
    hr = Call(c.Get(), L"SetFeatureList", DISPATCH_METHOD, {Object(&table)}, nullptr, nullptr, &position);
    Check(hr == DISP_E_TYPEMISMATCH && position == 0, "rows for a list are a type mismatch", Hex(hr));
  }
  // Object added one reference for the argument and VariantClear took it away again. A count above
  // 1 would mean that the compiler object had kept the array object beyond the call.
  Check(list.Refs() == 1, "the object holds no reference to an array object after the call",
        std::to_string(list.Refs()));
}

// Every form a script engine gives a list or a table in reaches the session as the
// same strings.
void ScriptArrays(const std::string& master) {
  struct Form {
    const char* what;
    std::function<VARIANT(std::vector<VARIANT>&)> make;  // may park values in the vector
  };
  // The list F_BASE, F_OPT in each form; the cleanup vector owns what the forms point at.
  std::vector<SAFEARRAY*> arrays;
  // Every array made for a form is recorded here, and the VARIANTs built from them are never
  // cleared, so the loop after the forms is the one place where they are freed.
  auto keep = [&](SAFEARRAY* a) { arrays.push_back(a); return a; };
  std::vector<std::unique_ptr<SAFEARRAY*>> refs;
  // Each array pointer gets its own heap cell. The vector may move its unique_ptr elements as it
  // grows, but the cells stay put, so addresses already given to a VARIANT remain valid.
  auto ref = [&](SAFEARRAY* a) { refs.emplace_back(new SAFEARRAY*(a)); return refs.back().get(); };
  const Form forms[] = {
      {"strings by value", [&](std::vector<VARIANT>&) { return ArrayValue(keep(MakeList({"F_BASE", "F_OPT"})), VT_BSTR); }},
      {"variants by value",
       [&](std::vector<VARIANT>&) {
         return ArrayValue(keep(MakeVariantList({Text("F_BASE"), Text("F_OPT")})), VT_VARIANT);
       }},
      {"variants by reference",
       [&](std::vector<VARIANT>&) {
         return ArrayRef(ref(keep(MakeVariantList({Text("F_BASE"), Text("F_OPT")}))), VT_VARIANT);
       }},
      {"a variable holding variants (VBScript)",
       [&](std::vector<VARIANT>& parked) {
         parked.push_back(ArrayValue(keep(MakeVariantList({Text("F_BASE"), Text("F_OPT")})), VT_VARIANT));
         return RefTo(&parked.back());
       }},
      {"a variable holding strings",
       [&](std::vector<VARIANT>& parked) {
         parked.push_back(ArrayValue(keep(MakeList({"F_BASE", "F_OPT"})), VT_BSTR));
         return RefTo(&parked.back());
       }},
      {"a variable holding a reference to a variable",
       [&](std::vector<VARIANT>& parked) {
         parked.push_back(ArrayValue(keep(MakeVariantList({Text("F_BASE"), Text("F_OPT")})), VT_VARIANT));
         // Builds two levels of indirection: parked[0] holds the array, parked[1] refers to
         // parked[0], and the argument refers to parked[1]. This works because the caller reserved
         // room beforehand; a reallocation during the second push would leave the reference
         // pointing at freed memory.
         parked.push_back(RefTo(&parked[parked.size() - 1]));
         return RefTo(&parked.back());
       }},
      {"variants indexed from 1",
       [&](std::vector<VARIANT>&) {
         return ArrayValue(keep(MakeVariantList({Text("F_BASE"), Text("F_OPT")}, 1)), VT_VARIANT);
       }},
  };
  for (const Form& form : forms) {
    // A fresh object for each form keeps the log free of earlier selections; otherwise a form that
    // delivered nothing could pass on the lines of the one before it.
    Ptr<IDispatch> c = LoadedObject(master);
    if (!c) return;
    std::vector<VARIANT> parked;
    parked.reserve(4);  // the references point into it
    HRESULT hr = Call(c.Get(), L"SetFeatureList", DISPATCH_METHOD, {form.make(parked)}, nullptr);
    CheckHr(hr, S_OK, std::string("SetFeatureList takes ") + form.what);
    std::string log = LogOf(c.Get());
    Check(log.find(kSelected) != std::string::npos, std::string("the session got the list from ") + form.what, log);
  }
  for (SAFEARRAY* a : arrays) SafeArrayDestroy(a);

  // Elements that are not strings are converted as the platform converts them.
  Ptr<IDispatch> c = LoadedObject(master);
  if (!c) return;
  VARIANT byRefText = Text("F_OPT");
  VARIANT number = Int(42);
  // Three kinds of element in one list: a string, a reference to a string, and the integer 42,
  // which must arrive as the text 42. No such feature exists, so the log's complaint about '42'
  // proves the conversion.
  SafeArray mixed(MakeVariantList({Text("F_BASE"), RefTo(&byRefText), number}));
  CheckHr(Call(c.Get(), L"SetFeatureList", DISPATCH_METHOD, {ArrayValue(mixed.Get(), VT_VARIANT)}, nullptr), S_OK,
          "SetFeatureList converts a number and a reference");
  std::string log = LogOf(c.Get());
  Check(log.find("INFO   :  F_BASE\r\nINFO   :  F_OPT\r\n") != std::string::npos &&
            log.find("Feature '42' not found") != std::string::npos,
        "the elements reached the session as texts", log);
  // The array's second cell merely refers to this string, so destroying the array does not free
  // it.
  VariantClear(&byRefText);

  // A two-dimensional VBScript table: ReDim pins(0, 3), rows along the first dimension.
  std::vector<VARIANT> cells{Text("PA"), Text("W5-1"), Text("J1"), Text("PX")};
  SafeArray table(MakeVariants(cells, {{1, 0}, {4, 0}}));
  VARIANT variable = ArrayValue(table.Get(), VT_VARIANT);
  CheckHr(Call(c.Get(), L"SetFloatingPins", DISPATCH_METHOD, {RefTo(&variable)}, nullptr), S_OK,
          "SetFloatingPins takes a two-dimensional variable of variants");
}

// Each wrong argument is refused by the dispatch layer with the argument's
// position, before the member runs, and leaves the log untouched.
void ScriptArgumentErrors(const std::string& master) {
  Ptr<IDispatch> c = LoadedObject(master);
  if (!c) return;
  SafeArray square(MakeTable({{"F_BASE", "F_OPT"}, {"F_X", "F_Y"}}));
  SafeArray flat(MakeList({"PA", "W5", "J1", "PX"}));
  // With zero elements the number array has no content to object to, so its refusal in the table
  // below rests on the element type alone.
  SAFEARRAYBOUND none{0, 0};
  SafeArray threeD;
  {
    SAFEARRAYBOUND b[3] = {{1, 0}, {1, 0}, {1, 0}};
    *threeD.Ref() = SafeArrayCreate(VT_VARIANT, 3, b);
  }
  SafeArray numbers(SafeArrayCreate(VT_I4, 1, &none));
  VARIANT inner = Text("F_X");
  SafeArray nested(MakeVariantList({Text("F_BASE"), ArrayValue(MakeList({"F_OPT"}), VT_BSTR)}));
  // The array will release the object when it is destroyed, so the cell needs a reference of its
  // own, hence the AddRef.
  SafeArray withObject(MakeVariantList({Text("F_BASE"), [&] {
                                          VARIANT v;
                                          VariantInit(&v);
                                          V_VT(&v) = VT_DISPATCH;
                                          V_DISPATCH(&v) = c.Get();
                                          c->AddRef();
                                          return v;
                                        }()}));
  VARIANT error;
  VariantInit(&error);
  V_VT(&error) = VT_ERROR;
  // An error VARIANT with this code is how COM marks an omitted argument. Here it sits inside a
  // list, where it must be refused rather than turned into text.
  V_ERROR(&error) = DISP_E_PARAMNOTFOUND;
  SafeArray withError(MakeVariantList({Text("F_BASE"), error}));
  // A valid address that holds a null array, as opposed to the ArrayRef(nullptr) row, where the
  // address itself is null. Both have to be refused without being followed.
  SAFEARRAY* nullArray = nullptr;
  VARIANT empty;
  VariantInit(&empty);
  VARIANT nullRef;
  VariantInit(&nullRef);
  V_VT(&nullRef) = VT_BYREF | VT_VARIANT;
  V_VARIANTREF(&nullRef) = nullptr;
  VARIANT nullBstrRef;
  VariantInit(&nullBstrRef);
  V_VT(&nullBstrRef) = VT_BYREF | VT_BSTR;
  V_BSTRREF(&nullBstrRef) = nullptr;
  // This one array appears in several rows, so it is freed once after the loop and not together
  // with the rows' strings.
  VARIANT list = ArrayValue(MakeList({"x"}), VT_BSTR);

  struct Row {
    const char* what;
    const wchar_t* member;
    std::vector<VARIANT> args;  // in the order written
    UINT position;              // in rgvarg: the last argument is 0
  };
  const Row rows[] = {
      {"a two-dimensional feature list", L"SetFeatureList", {ArrayValue(square.Get(), VT_BSTR)}, 0},
      {"a one-dimensional floating-pin table", L"SetFloatingPins", {ArrayValue(flat.Get(), VT_BSTR)}, 0},
      {"a three-dimensional floating-pin table", L"SetFloatingPins", {ArrayValue(threeD.Get(), VT_VARIANT)}, 0},
      {"a typed string table of the wrong dimension by reference", L"SetFloatingPins", {ByRef(flat.Ref())}, 0},
      {"an array of numbers", L"SetFeatureKitList", {ArrayValue(numbers.Get(), VT_I4)}, 0},
      {"an element that is an array", L"SetFeatureList", {ArrayValue(nested.Get(), VT_VARIANT)}, 0},
      {"an element that is an object", L"SetFeatureList", {ArrayValue(withObject.Get(), VT_VARIANT)}, 0},
      {"an element that is an error value", L"SetFeatureList", {ArrayValue(withError.Get(), VT_VARIANT)}, 0},
      {"a null array by value", L"SetFeatureList", {ArrayValue(nullptr, VT_VARIANT)}, 0},
      {"a null array by reference", L"SetFeatureList", {ArrayRef(&nullArray, VT_BSTR)}, 0},
      {"a null reference to an array", L"SetFeatureList", {ArrayRef(nullptr, VT_VARIANT)}, 0},
      {"an Empty variable for a list", L"SetFeatureList", {RefTo(&empty)}, 0},
      {"a string for a list", L"SetFeatureList", {RefTo(&inner)}, 0},
      {"a null variant reference", L"SetFeatureList", {nullRef}, 0},
      {"a null string reference", L"SetSaveFileName", {nullBstrRef}, 0},
      {"an array for a string", L"SetQELFileName", {list}, 0},
      {"an array for the second string", L"SetProgramVar", {Text("$CTN"), list}, 0},
      {"an array for the first string", L"SetProgramVar", {list, Text("value")}, 1},
      {"an array for the options", L"CompileEx", {Text(""), list}, 0},
      {"an array for the status", L"CompileEx", {list, Text("a")}, 1},
  };
  // All rows run on the same object, which is what gives the empty-log check afterwards its
  // meaning: a single call that got through to the session could leave a trace there.
  for (const Row& row : rows) {
    UINT position = 0xFFFF;
    HRESULT hr = Call(c.Get(), row.member, DISPATCH_METHOD, row.args, nullptr, nullptr, &position);
    Check(hr == DISP_E_TYPEMISMATCH && position == row.position,
          std::string(row.what) + " is a type mismatch at argument " + std::to_string(row.position),
          Hex(hr) + " at " + std::to_string(position));
  }
  Check(LogOf(c.Get()).empty(), "no refused call reached the session", LogOf(c.Get()));
  // Frees the strings created inline in the rows. Arrays and references are skipped because their
  // owners are freed separately, and freeing them here would do it twice.
  for (const Row& row : rows)
    for (VARIANT arg : row.args)
      if (V_VT(&arg) == VT_BSTR) SysFreeString(V_BSTR(&arg));
  VariantClear(&inner);
  VariantClear(&list);

  // A variable whose array the script engine locked cannot take the feature list.
  SafeArray locked(MakeVariantList({Text("stale")}));
  // A locked array cannot be destroyed or redimensioned, so GetFeatureList has no way to replace
  // it. The check is for that specific code, not for a type mismatch, with the array passed first
  // as a variable and then by direct reference.
  SafeArrayLock(locked.Get());
  VARIANT variable = ArrayValue(locked.Get(), VT_VARIANT);
  UINT position = 0xFFFF;
  HRESULT hr = Call(c.Get(), L"GetFeatureList", DISPATCH_METHOD, {RefTo(&variable)}, nullptr, nullptr, &position);
  Check(hr == DISP_E_ARRAYISLOCKED && position == 0, "a locked array variable is refused",
        Hex(hr) + " at " + std::to_string(position));
  position = 0xFFFF;
  hr = Call(c.Get(), L"GetFeatureList", DISPATCH_METHOD, {ArrayRef(locked.Ref(), VT_VARIANT)}, nullptr, nullptr,
            &position);
  Check(hr == DISP_E_ARRAYISLOCKED && position == 0, "a locked array by reference is refused",
        Hex(hr) + " at " + std::to_string(position));
  // The lock has to go before the wrapper's array is destroyed, since SafeArrayDestroy refuses a
  // locked array.
  SafeArrayUnlock(locked.Get());

  // The platform's own refusals stay as they were.
  CheckHr(Call(c.Get(), L"SetFeatureList", DISPATCH_METHOD, {}, nullptr), DISP_E_BADPARAMCOUNT,
          "SetFeatureList without its argument");
  CheckHr(Call(c.Get(), L"CompileEx", DISPATCH_METHOD, {Text("")}, nullptr), DISP_E_BADPARAMCOUNT,
          "CompileEx with one argument");
}

// What comes back: the status and the feature list into the caller's variables in
// the form they had, and as the call's value.
void ScriptResults(const std::string& master, const std::string& workDir) {
  const std::vector<std::string> codes{"F_BASE", "F_OPT", "F_X"};
  {
    Ptr<IDispatch> c = LoadedObject(master);
    if (!c) return;
    VARIANT empty;
    VariantInit(&empty);
    VARIANT result;
    // The list comes back twice, in the variable and as the call's value. Both are cleared below,
    // so they have to be separate arrays.
    CheckHr(Call(c.Get(), L"GetFeatureList", DISPATCH_METHOD, {RefTo(&empty)}, &result), S_OK,
            "GetFeatureList into an Empty variable");
    std::vector<std::string> items;
    Check(V_VT(&empty) == (VT_ARRAY | VT_VARIANT) && ReadVariantList(V_ARRAY(&empty), items) && items == codes,
          "the variable holds an array of variants of the codes", "vt " + std::to_string(V_VT(&empty)));
    Check(V_VT(&result) == (VT_ARRAY | VT_VARIANT) && ReadVariantList(V_ARRAY(&result), items) && items == codes,
          "the call's value is the same list", "vt " + std::to_string(V_VT(&result)));
    VariantClear(&empty);
    VariantClear(&result);

    // The variable starts with an array of BSTRs, and that element type must survive: an Empty
    // variable gets variants, a typed one keeps its type.
    VARIANT typed = ArrayValue(MakeList({"stale"}), VT_BSTR);
    CheckHr(Call(c.Get(), L"GetFeatureList", DISPATCH_METHOD, {RefTo(&typed)}, nullptr), S_OK,
            "GetFeatureList into a variable holding strings");
    Check(V_VT(&typed) == (VT_ARRAY | VT_BSTR) && ReadList(V_ARRAY(&typed), items) && items == codes,
          "the variable still holds an array of strings, now the codes");
    VariantClear(&typed);

    // Four old elements against three codes: writing over the cells one by one would leave a stale
    // fourth, so the comparison passes only if the length changed as well.
    SAFEARRAY* variants = MakeVariantList({Text("stale"), Text("stale"), Text("stale"), Text("stale")});
    CheckHr(Call(c.Get(), L"GetFeatureList", DISPATCH_METHOD, {ArrayRef(&variants, VT_VARIANT)}, nullptr), S_OK,
            "GetFeatureList into an array of variants by reference");
    Check(ReadVariantList(variants, items) && items == codes, "the array was replaced by the codes");
    // Frees the array that the call stored in the variable, not the one created above.
    SafeArrayDestroy(variants);

    SafeArray byValue(MakeVariantList({Text("stale")}));
    CheckHr(Call(c.Get(), L"GetFeatureList", DISPATCH_METHOD, {ArrayValue(byValue.Get(), VT_VARIANT)}, &result), S_OK,
            "GetFeatureList with an array by value");
    Check(ReadVariantList(byValue.Get(), items) && items == std::vector<std::string>{"stale"},
          "an array by value is the caller's copy and stays");
    Check(ReadVariantList(V_ARRAY(&result), items) && items == codes, "the codes come back as the value");
    VariantClear(&result);

    // Script engines commonly combine these two flags when a call stands in an expression, because
    // they cannot tell a method from a property.
    CheckHr(Call(c.Get(), L"GetFeatureList", DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, &result), S_OK,
            "GetFeatureList without an argument");
    Check(ReadVariantList(V_ARRAY(&result), items) && items == codes, "gives the codes as its value");
    VariantClear(&result);
  }

  // A whole compile with the status into an Empty variable; then a failing one.
  Ptr<IDispatch> c = LoadedObject(master);
  if (!c) return;
  SafeArray features(MakeVariantList({Text("F_BASE"), Text("F_OPT")}));
  VARIANT featureVariable = ArrayValue(features.Get(), VT_VARIANT);
  CheckHr(Call(c.Get(), L"SetFeatureList", DISPATCH_METHOD, {RefTo(&featureVariable)}, nullptr), S_OK,
          "features from a variable");
  VARIANT output = Text(workDir + "/late-status.zrf");
  CheckHr(Call(c.Get(), L"SetSaveFileName", DISPATCH_METHOD, {RefTo(&output)}, nullptr), S_OK,
          "the output name from a variable");
  VARIANT status;
  VariantInit(&status);
  VARIANT options = Text("as-");
  VARIANT result;
  CheckHr(Call(c.Get(), L"CompileEx", DISPATCH_METHOD, {RefTo(&status), RefTo(&options)}, &result), S_OK,
          "CompileEx into an Empty status variable");
  // A status of any other type becomes a text naming that type, so the checks below fail with a
  // readable reason instead of reading a BSTR that is not there.
  std::string text = V_VT(&status) == VT_BSTR ? FromBstr(V_BSTR(&status)) : "<vt " + std::to_string(V_VT(&status)) + ">";
  Check(text.find("Compile complete") != std::string::npos, "the status variable holds the summary as a string", text);
  Check(V_VT(&result) == VT_BSTR && FromBstr(V_BSTR(&result)) == text, "the call's value is the same text");
  Check(LogOf(c.Get()).find(text) != std::string::npos, "the log has the same summary");
  VariantClear(&result);

  // The document was consumed: this compile fails and must leave the status alone.
  VARIANT kept = Text("kept");
  EXCEPINFO exception{};
  // Call reinitialises result, which was cleared above, so finding it Empty afterwards shows that
  // the failed call stored no value.
  HRESULT hr = Call(c.Get(), L"Compile", DISPATCH_METHOD, {RefTo(&kept)}, &result, &exception);
  Check(hr == DISP_E_EXCEPTION && FAILED(exception.scode), "a failing compile raises its code", Hex(hr));
  Check(V_VT(&kept) == VT_BSTR && FromBstr(V_BSTR(&kept)) == "kept", "and leaves the status variable alone");
  Check(V_VT(&result) == VT_EMPTY, "and gives no value");
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
  // The status may be left out: the call reaches the member (which fails here).
  exception = EXCEPINFO{};
  hr = Call(c.Get(), L"Compile", DISPATCH_METHOD, {}, &result, &exception);
  Check(hr == DISP_E_EXCEPTION && FAILED(exception.scode), "Compile without its argument reaches the member", Hex(hr));
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
  // The variable for the features is left out because its array belongs to the features wrapper;
  // clearing it too would destroy that array twice.
  for (VARIANT* v : {&status, &options, &output, &kept, &result}) VariantClear(v);
}

}  // namespace

// Runs the groups from simple to complex: names, then typed members, then script-style arguments
// and results. Each group makes its own objects, so none depends on state left by another; the
// work directory is needed just by ScriptResults, which compiles to a file.
void LateBindingTests(const std::string& dataDir, const std::string& workDir) {
  BeginGroup("late binding: names");
  Names();
  BeginGroup("late binding: members");
  Members(dataDir + "/full-master.qel");
  BeginGroup("late binding: what scripts pass");
  ScriptArrays(dataDir + "/full-master.qel");
  ScriptArgumentErrors(dataDir + "/full-master.qel");
  PlainScriptObjects(dataDir + "/full-master.qel");
  ScriptResults(dataDir + "/full-master.qel", workDir);
}

}  // namespace client
