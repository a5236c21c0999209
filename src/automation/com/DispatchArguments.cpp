#include "DispatchArguments.h"

#include <dispex.h>

#include <string>

namespace qel::com {

namespace {

using P = DispatchParameter;

// Dispatch identifiers are the same in all four interfaces.
const DispatchMember kMembers[] = {
    {1, 1, false, {P::Text}},                // SetQELFileName
    {2, 1, false, {P::List}},                // SetFeatureList
    {3, 1, false, {P::Text}},                // SetProgramName
    {4, 1, false, {P::Text}},                // SetSaveFileName
    {5, 1, true, {P::Status}},               // Compile
    {6, 1, true, {P::FeatureList}},          // GetFeatureList
    {10, 1, false, {P::Text, P::Text}},      // SetProgramVar
    {11, 2, false, {P::Table}},              // SetFloatingPins
    {13, 4, false, {P::Status, P::Text}},    // CompileEx
    {15, 4, false, {P::List}},               // SetFeatureKitList
};

// IDispatchEx, the interface of script objects whose properties may be added; not
// in the cross toolchain's uuid library.
const IID kIidDispatchEx = {0xA6EF9860, 0xC720, 0x11D0, {0x93, 0x37, 0x00, 0xA0, 0xC9, 0x0D, 0xCA, 0xA9}};

// A script engine nests its variables at most a few references deep; a longer chain
// is no argument anyone meant to pass.
constexpr int kMaxReferenceDepth = 8;

// The value behind the caller's argument: VARIANTs by reference are followed.
// `writable` tells that the value is the caller's own variable (reached through a
// reference), which an in/out result may replace. Null for a null reference.
VARIANT* Resolve(VARIANT* argument, bool& writable) {
  writable = false;
  VARIANT* value = argument;
  for (int depth = 0; value && V_VT(value) == (VT_BYREF | VT_VARIANT); ++depth) {
    if (depth == kMaxReferenceDepth) return nullptr;
    value = V_VARIANTREF(value);
    writable = true;
  }
  if (value && (V_VT(value) & VT_BYREF) && !V_BYREF(value)) return nullptr;
  return value;
}

// A scalar's text: strings, numbers, dates, booleans, Empty; not objects, arrays or
// errors, which have no text a caller could mean.
HRESULT ScalarText(const VARIANT* value, BSTR* text) {
  *text = nullptr;
  bool ignored = false;
  value = Resolve(const_cast<VARIANT*>(value), ignored);
  if (!value) return DISP_E_TYPEMISMATCH;
  VARTYPE base = V_VT(value) & VT_TYPEMASK;
  if ((V_VT(value) & VT_ARRAY) || base == VT_DISPATCH || base == VT_UNKNOWN || base == VT_ERROR ||
      base == VT_RECORD || base == VT_VARIANT)
    return DISP_E_TYPEMISMATCH;
  if ((V_VT(value) & VT_BYREF) && !V_BYREF(value)) return DISP_E_TYPEMISMATCH;
  VARIANT copy;
  VariantInit(&copy);
  HRESULT hr = VariantCopyInd(&copy, const_cast<VARIANT*>(value));
  if (SUCCEEDED(hr)) hr = VariantChangeType(&copy, &copy, 0, VT_BSTR);
  if (FAILED(hr)) {
    VariantClear(&copy);
    return hr == E_OUTOFMEMORY ? hr : DISP_E_TYPEMISMATCH;
  }
  *text = V_BSTR(&copy);  // taken over from the copy
  return S_OK;
}

BSTR CopyBstr(BSTR text) { return SysAllocStringLen(text, text ? SysStringLen(text) : 0); }

// The bounds of every dimension, leftmost first (as SafeArrayCreate takes them),
// and the number of elements.
HRESULT BoundsOf(SAFEARRAY* array, std::vector<SAFEARRAYBOUND>& bounds, std::size_t& total) {
  UINT dimensions = SafeArrayGetDim(array);
  bounds.assign(dimensions, SAFEARRAYBOUND{0, 0});
  total = dimensions ? 1 : 0;
  for (UINT d = 1; d <= dimensions; ++d) {
    LONG lower = 0, upper = 0;
    HRESULT hr = SafeArrayGetLBound(array, d, &lower);
    if (SUCCEEDED(hr)) hr = SafeArrayGetUBound(array, d, &upper);
    if (FAILED(hr)) return hr;
    ULONG count = upper >= lower ? static_cast<ULONG>(static_cast<LONGLONG>(upper) - lower + 1) : 0;
    bounds[d - 1] = SAFEARRAYBOUND{count, lower};
    total *= count;
  }
  return S_OK;
}

// Visits every element of two arrays of one shape side by side; both have the same
// layout, so the order is the memory order.
template <class Visit>
HRESULT Pairwise(SAFEARRAY* from, SAFEARRAY* to, std::size_t total, Visit&& visit) {
  void* source = nullptr;
  void* target = nullptr;
  HRESULT hr = SafeArrayAccessData(from, &source);
  if (FAILED(hr)) return hr;
  hr = SafeArrayAccessData(to, &target);
  if (FAILED(hr)) {
    SafeArrayUnaccessData(from);
    return hr;
  }
  for (std::size_t i = 0; i < total && SUCCEEDED(hr); ++i) hr = visit(source, target, i);
  SafeArrayUnaccessData(to);
  SafeArrayUnaccessData(from);
  return hr;
}

// A SAFEARRAY of BSTR with the shape and texts of a SAFEARRAY of VARIANT.
HRESULT TextsOfVariants(SAFEARRAY* variants, SAFEARRAY** out) {
  *out = nullptr;
  if (SafeArrayGetElemsize(variants) != sizeof(VARIANT)) return DISP_E_TYPEMISMATCH;
  std::vector<SAFEARRAYBOUND> bounds;
  std::size_t total = 0;
  HRESULT hr = BoundsOf(variants, bounds, total);
  if (FAILED(hr)) return DISP_E_TYPEMISMATCH;
  SAFEARRAY* texts = SafeArrayCreate(VT_BSTR, static_cast<UINT>(bounds.size()), bounds.data());
  if (!texts) return E_OUTOFMEMORY;
  hr = Pairwise(variants, texts, total, [](void* from, void* to, std::size_t i) {
    return ScalarText(static_cast<VARIANT*>(from) + i, static_cast<BSTR*>(to) + i);
  });
  if (FAILED(hr)) {
    SafeArrayDestroy(texts);
    return hr == E_OUTOFMEMORY ? hr : DISP_E_TYPEMISMATCH;
  }
  *out = texts;
  return S_OK;
}

// A SAFEARRAY of VARIANT holding the strings of a SAFEARRAY of BSTR, for a script.
HRESULT VariantsOfTexts(SAFEARRAY* texts, SAFEARRAY** out) {
  *out = nullptr;
  std::vector<SAFEARRAYBOUND> bounds;
  std::size_t total = 0;
  HRESULT hr = BoundsOf(texts, bounds, total);
  if (FAILED(hr)) return hr;
  SAFEARRAY* variants = SafeArrayCreate(VT_VARIANT, static_cast<UINT>(bounds.size()), bounds.data());
  if (!variants) return E_OUTOFMEMORY;
  hr = Pairwise(texts, variants, total, [](void* from, void* to, std::size_t i) {
    VARIANT* cell = static_cast<VARIANT*>(to) + i;
    V_VT(cell) = VT_BSTR;
    V_BSTR(cell) = CopyBstr(static_cast<BSTR*>(from)[i]);
    return V_BSTR(cell) ? S_OK : E_OUTOFMEMORY;
  });
  if (FAILED(hr)) {
    SafeArrayDestroy(variants);
    return hr;
  }
  *out = variants;
  return S_OK;
}

// A script engine's array object (JScript's Array): a `length` and elements named
// "0", "1", ... read and written as properties.
class ScriptArray {
 public:
  explicit ScriptArray(IDispatch* object) : m_Object(object) {
    if (FAILED(object->QueryInterface(kIidDispatchEx, reinterpret_cast<void**>(&m_Extended)))) m_Extended = nullptr;
  }
  ~ScriptArray() {
    if (m_Extended) m_Extended->Release();
  }
  ScriptArray(const ScriptArray&) = delete;
  ScriptArray& operator=(const ScriptArray&) = delete;

  // The element count; fails for an object without a numeric `length`.
  HRESULT Length(LONG& length) {
    VARIANT value;
    VariantInit(&value);
    HRESULT hr = Get(L"length", value);
    if (hr == S_FALSE) hr = DISP_E_TYPEMISMATCH;
    if (SUCCEEDED(hr)) hr = VariantChangeType(&value, &value, 0, VT_I4);
    length = SUCCEEDED(hr) ? V_I4(&value) : 0;
    VariantClear(&value);
    return SUCCEEDED(hr) && length >= 0 ? S_OK : DISP_E_TYPEMISMATCH;
  }
  // One element; a hole of a sparse array reads as Empty.
  HRESULT Element(LONG index, VARIANT& value) {
    HRESULT hr = Get(std::to_wstring(index), value);
    return hr == S_FALSE ? S_OK : hr;
  }
  // Writes elements 0 .. count-1 and then the length, which drops any later ones.
  // Only an object that lets properties be added (IDispatchEx) can take them.
  HRESULT Fill(SAFEARRAY* texts) {
    if (!m_Extended) return S_FALSE;
    std::vector<SAFEARRAYBOUND> bounds;
    std::size_t total = 0;
    HRESULT hr = texts ? BoundsOf(texts, bounds, total) : S_OK;
    BSTR* cells = nullptr;
    if (SUCCEEDED(hr) && total) hr = SafeArrayAccessData(texts, reinterpret_cast<void**>(&cells));
    for (std::size_t i = 0; i < total && SUCCEEDED(hr); ++i) {
      VARIANT cell;
      V_VT(&cell) = VT_BSTR;
      V_BSTR(&cell) = cells[i];  // borrowed: the call copies it
      hr = Put(std::to_wstring(i), cell);
    }
    if (cells) SafeArrayUnaccessData(texts);
    if (SUCCEEDED(hr)) {
      VARIANT length;
      V_VT(&length) = VT_I4;
      V_I4(&length) = static_cast<LONG>(total);
      hr = Put(L"length", length);
    }
    return hr;
  }

 private:
  // S_FALSE when the object has no such property.
  HRESULT Get(const std::wstring& name, VARIANT& value) {
    VariantInit(&value);
    DISPID id = DISPID_UNKNOWN;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    HRESULT hr;
    if (m_Extended) {
      BSTR text = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
      if (!text) return E_OUTOFMEMORY;
      hr = m_Extended->GetDispID(text, fdexNameCaseSensitive, &id);
      SysFreeString(text);
      if (FAILED(hr)) return S_FALSE;
      hr = m_Extended->InvokeEx(id, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr);
    } else {
      LPOLESTR names[] = {const_cast<LPOLESTR>(name.c_str())};
      if (FAILED(m_Object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id))) return S_FALSE;
      hr = m_Object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr);
    }
    return FAILED(hr) ? DISP_E_TYPEMISMATCH : S_OK;
  }
  HRESULT Put(const std::wstring& name, VARIANT& value) {
    BSTR text = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
    if (!text) return E_OUTOFMEMORY;
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = m_Extended->GetDispID(text, fdexNameCaseSensitive | fdexNameEnsure, &id);
    SysFreeString(text);
    if (FAILED(hr)) return hr;
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params{&value, &put, 1, 1};
    return m_Extended->InvokeEx(id, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
  }

  IDispatch* m_Object;
  IDispatchEx* m_Extended = nullptr;
};

// A script array's elements as a one-dimensional SAFEARRAY of BSTR, or, for a
// table, its rows (each a script array, all of one length) as a two-dimensional one.
HRESULT TextsOfScriptArray(IDispatch* object, bool table, SAFEARRAY** out) {
  *out = nullptr;
  ScriptArray array(object);
  LONG rows = 0;
  HRESULT hr = array.Length(rows);
  if (FAILED(hr)) return hr;
  std::vector<VARIANT> elements(static_cast<std::size_t>(rows));
  for (VARIANT& v : elements) VariantInit(&v);
  LONG columns = 0;
  std::vector<SAFEARRAYBOUND> bounds{{static_cast<ULONG>(rows), 0}};
  for (LONG r = 0; r < rows && SUCCEEDED(hr); ++r) {
    hr = array.Element(r, elements[r]);
    if (FAILED(hr) || !table) continue;
    LONG length = 0;
    if (V_VT(&elements[r]) != VT_DISPATCH || !V_DISPATCH(&elements[r])) {
      hr = DISP_E_TYPEMISMATCH;
    } else {
      ScriptArray row(V_DISPATCH(&elements[r]));
      hr = row.Length(length);
    }
    if (SUCCEEDED(hr) && r > 0 && length != columns) hr = DISP_E_TYPEMISMATCH;
    columns = length;
  }
  if (table) bounds.push_back(SAFEARRAYBOUND{static_cast<ULONG>(columns), 0});
  SAFEARRAY* texts = nullptr;
  if (SUCCEEDED(hr)) {
    texts = SafeArrayCreate(VT_BSTR, static_cast<UINT>(bounds.size()), bounds.data());
    if (!texts) hr = E_OUTOFMEMORY;
  }
  for (LONG r = 0; r < rows && SUCCEEDED(hr); ++r) {
    for (LONG c = 0; c < (table ? columns : 1) && SUCCEEDED(hr); ++c) {
      VARIANT cell;
      VariantInit(&cell);
      if (table) {
        ScriptArray row(V_DISPATCH(&elements[r]));
        hr = row.Element(c, cell);
      } else {
        hr = VariantCopy(&cell, &elements[r]);
      }
      BSTR text = nullptr;
      if (SUCCEEDED(hr)) hr = ScalarText(&cell, &text);
      VariantClear(&cell);
      LONG index[2] = {r, c};
      if (SUCCEEDED(hr)) hr = SafeArrayPutElement(texts, index, text);  // stores a copy
      SysFreeString(text);
    }
  }
  for (VARIANT& v : elements) VariantClear(&v);
  if (FAILED(hr)) {
    if (texts) SafeArrayDestroy(texts);
    return hr == E_OUTOFMEMORY ? hr : DISP_E_TYPEMISMATCH;
  }
  *out = texts;
  return S_OK;
}

// A variable that holds an array the script engine fixed or locked cannot be given
// a new one.
bool Replaceable(const VARIANT* variable) {
  if (!(V_VT(variable) & VT_ARRAY)) return true;
  SAFEARRAY* array = (V_VT(variable) & VT_BYREF) ? *V_ARRAYREF(variable) : V_ARRAY(variable);
  return !array || (array->cLocks == 0 && !(array->fFeatures & (FADF_FIXEDSIZE | FADF_STATIC | FADF_EMBEDDED)));
}

// The status text into the caller's variable, passed by reference.
HRESULT WriteBackText(VARIANT* variable, BSTR value) {
  const VARTYPE type = V_VT(variable);
  BSTR text = CopyBstr(value);
  if (!text) return E_OUTOFMEMORY;
  if (type & VT_BYREF) {
    if ((type & VT_TYPEMASK) != VT_BSTR) {
      SysFreeString(text);
      return S_OK;  // a reference to some other type keeps its value
    }
    SysFreeString(*V_BSTRREF(variable));
    *V_BSTRREF(variable) = text;
    return S_OK;
  }
  VariantClear(variable);
  V_VT(variable) = VT_BSTR;
  V_BSTR(variable) = text;
  return S_OK;
}

// The feature list, in the form the caller's variable had.
HRESULT WriteBackList(VARIANT* variable, bool writable, SAFEARRAY* list) {
  const VARTYPE type = V_VT(variable);
  if ((type & VT_TYPEMASK) == VT_DISPATCH) {
    IDispatch* object = (type & VT_BYREF) ? *V_DISPATCHREF(variable) : V_DISPATCH(variable);
    if (!object) return S_OK;
    ScriptArray array(object);
    return array.Fill(list);
  }
  if (!writable && !(type & VT_BYREF)) return S_OK;
  if (!list) return S_OK;
  if (type == (VT_ARRAY | VT_BSTR)) {
    SAFEARRAY* copy = nullptr;
    HRESULT hr = SafeArrayCopy(list, &copy);
    if (FAILED(hr)) return hr;
    VariantClear(variable);
    V_VT(variable) = VT_ARRAY | VT_BSTR;
    V_ARRAY(variable) = copy;
    return S_OK;
  }
  SAFEARRAY* variants = nullptr;
  HRESULT hr = VariantsOfTexts(list, &variants);
  if (FAILED(hr)) return hr;
  if (type == (VT_BYREF | VT_ARRAY | VT_VARIANT)) {
    if (*V_ARRAYREF(variable)) SafeArrayDestroy(*V_ARRAYREF(variable));
    *V_ARRAYREF(variable) = variants;
    return S_OK;
  }
  if (type & VT_BYREF) {
    SafeArrayDestroy(variants);
    return S_OK;  // a reference to some other type keeps its value
  }
  VariantClear(variable);
  V_VT(variable) = VT_ARRAY | VT_VARIANT;
  V_ARRAY(variable) = variants;
  return S_OK;
}

}  // namespace

const DispatchMember* FindDispatchMember(DISPID id, int version) {
  for (const DispatchMember& member : kMembers)
    if (member.id == id) return member.since <= version ? &member : nullptr;
  return nullptr;
}

DispatchArguments::~DispatchArguments() {
  for (Slot& slot : m_Slots) {
    SysFreeString(slot.text);
    if (slot.array) SafeArrayDestroy(slot.array);
  }
}

HRESULT DispatchArguments::Prepare(DISPPARAMS* given, UINT* argumentError) {
  if (!given || given->cNamedArgs != 0) return S_FALSE;
  const std::size_t count = m_Member.parameters.size();
  const bool leftOut = given->cArgs == 0 && m_Member.optional;
  if (given->cArgs != count && !leftOut) return S_FALSE;
  if (given->cArgs && !given->rgvarg) return S_FALSE;

  m_Slots.resize(count);
  m_Converted.resize(count);
  for (VARIANT& v : m_Converted) VariantInit(&v);
  for (std::size_t p = 0; p < count; ++p) {
    const std::size_t position = count - 1 - p;  // rgvarg holds the last parameter first
    Slot& slot = m_Slots[p];
    slot.kind = m_Member.parameters[p];
    slot.caller = leftOut ? nullptr : &given->rgvarg[position];
    HRESULT hr = PrepareOne(slot, m_Converted[position]);
    if (FAILED(hr)) {
      if (argumentError) *argumentError = static_cast<UINT>(position);
      return hr;
    }
  }
  m_Params.rgvarg = m_Converted.data();
  m_Params.cArgs = static_cast<UINT>(count);
  return S_OK;
}

HRESULT DispatchArguments::PrepareOne(Slot& slot, VARIANT& converted) {
  bool writable = false;
  VARIANT* value = slot.caller ? Resolve(slot.caller, writable) : nullptr;
  if (slot.caller && !value) return DISP_E_TYPEMISMATCH;
  const VARTYPE type = value ? V_VT(value) : static_cast<VARTYPE>(VT_EMPTY);
  const bool text = slot.kind == P::Text || slot.kind == P::Status;

  if (text) {
    if (type == (VT_BYREF | VT_BSTR)) {
      converted = *value;  // already the declared type: the member sees the caller's string
      slot.passedThrough = true;
      return S_OK;
    }
    if (value) {
      HRESULT hr = ScalarText(value, &slot.text);
      if (FAILED(hr)) return hr;
    }
    V_VT(&converted) = VT_BYREF | VT_BSTR;
    V_BSTRREF(&converted) = &slot.text;
    return S_OK;
  }

  // An array parameter.
  const bool replaced = slot.kind == P::FeatureList;
  const UINT wanted = slot.kind == P::List ? 1 : slot.kind == P::Table ? 2 : 0;
  // The member frees the array it replaces: one the caller's engine holds locked
  // cannot go.
  if (replaced && (writable || (type & VT_BYREF)) && !Replaceable(value)) return DISP_E_ARRAYISLOCKED;
  if (type & VT_ARRAY) {
    SAFEARRAY* array = (type & VT_BYREF) ? *V_ARRAYREF(value) : V_ARRAY(value);
    const VARTYPE element = type & VT_TYPEMASK;
    if (element != VT_BSTR && element != VT_VARIANT) return DISP_E_TYPEMISMATCH;
    if (!array && !replaced) return DISP_E_TYPEMISMATCH;
    if (array && wanted && SafeArrayGetDim(array) != wanted) return DISP_E_TYPEMISMATCH;
    if (type == (VT_BYREF | VT_ARRAY | VT_BSTR)) {
      converted = *value;
      slot.passedThrough = true;
      return S_OK;
    }
    // The member replaces the list it is given without reading it.
    if (!replaced) {
      HRESULT hr = element == VT_BSTR ? SafeArrayCopy(array, &slot.array) : TextsOfVariants(array, &slot.array);
      if (FAILED(hr)) return hr == E_OUTOFMEMORY ? hr : DISP_E_TYPEMISMATCH;
    }
  } else if ((type & VT_TYPEMASK) == VT_DISPATCH) {
    IDispatch* object = (type & VT_BYREF) ? *V_DISPATCHREF(value) : V_DISPATCH(value);
    if (!object) return DISP_E_TYPEMISMATCH;
    if (!replaced) {
      HRESULT hr = TextsOfScriptArray(object, slot.kind == P::Table, &slot.array);
      if (FAILED(hr)) return hr;
    }
  } else if (!(replaced && (type == VT_EMPTY || type == VT_NULL))) {
    return DISP_E_TYPEMISMATCH;
  }
  V_VT(&converted) = VT_BYREF | VT_ARRAY | VT_BSTR;
  V_ARRAYREF(&converted) = &slot.array;
  return S_OK;
}

HRESULT DispatchArguments::Finish(VARIANT* result) {
  HRESULT hr = S_OK;
  for (std::size_t p = 0; p < m_Slots.size() && SUCCEEDED(hr); ++p) {
    Slot& slot = m_Slots[p];
    if (slot.kind != P::Status && slot.kind != P::FeatureList) continue;
    hr = WriteBack(slot);
    if (FAILED(hr) || !result) continue;
    // The result as the call's value too: the one way back for a caller that
    // passes its arguments by value (JScript).
    VARIANT& argument = m_Converted[m_Slots.size() - 1 - p];
    VariantClear(result);
    if (slot.kind == P::Status) {
      V_VT(result) = VT_BSTR;
      V_BSTR(result) = CopyBstr(*V_BSTRREF(&argument));
      if (!V_BSTR(result)) hr = E_OUTOFMEMORY;
    } else if (SAFEARRAY* list = *V_ARRAYREF(&argument)) {
      SAFEARRAY* variants = nullptr;
      hr = VariantsOfTexts(list, &variants);
      if (SUCCEEDED(hr)) {
        V_VT(result) = VT_ARRAY | VT_VARIANT;
        V_ARRAY(result) = variants;
      }
    }
  }
  return hr;
}

HRESULT DispatchArguments::WriteBack(Slot& slot) {
  if (!slot.caller || slot.passedThrough) return S_OK;  // nothing to write, or written in place
  bool writable = false;
  VARIANT* variable = Resolve(slot.caller, writable);
  if (!variable) return S_OK;
  if (slot.kind != P::Status) return WriteBackList(variable, writable, slot.array);
  return writable ? WriteBackText(variable, slot.text) : S_OK;  // by value: the caller's copy
}

}  // namespace qel::com
