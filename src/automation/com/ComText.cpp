/*
 * Converts strings and arrays between automation types and the engine's types, in both directions.
 * Text is measured by a first platform call and converted by a second. Both array functions copy
 * the shape first, then walk the index tuples with NextIndex, which keeps step with the flat item
 * list of StringArray. Results given to the caller as BSTR or SAFEARRAY are the caller's to free.
 */
#include "ComText.h"

#include <climits>
#include <new>
#include <vector>

namespace qel::com {

std::string TextFromBstr(BSTR value) {
  if (!value) return std::string();
  // The host's length prefix may count characters past an embedded NUL; the text
  // ends at the first NUL, as a C string does.
  int length = 0;
  UINT limit = SysStringLen(value);
  while (static_cast<UINT>(length) < limit && value[length] != L'\0') ++length;
  if (length == 0) return std::string();
  int bytes = WideCharToMultiByte(CP_UTF8, 0, value, length, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::string();
  std::string text(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, value, length, &text[0], bytes, nullptr, nullptr);
  return text;
}

std::string TextFromBstr(const BSTR* value) { return value ? TextFromBstr(*value) : std::string(); }

BSTR BstrFromText(const std::string& text) {
  // Handled apart because the platform conversion fails on a zero length, and callers read a null
  // result as out of memory.
  if (text.empty()) return SysAllocStringLen(L"", 0);
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return nullptr;
  int length = static_cast<int>(text.size());
  int characters = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  if (characters <= 0) return nullptr;
  BSTR value = SysAllocStringLen(nullptr, static_cast<UINT>(characters));
  if (!value) return nullptr;
  MultiByteToWideChar(CP_UTF8, 0, text.data(), length, value, characters);
  return value;
}

namespace {

// Walks every index tuple of an array in the engine's element order: the last
// dimension varies fastest. `indices` follows the platform's order, leftmost
// dimension first.
bool NextIndex(std::vector<LONG>& indices, const std::vector<ArrayDimension>& dimensions) {
  // Counts like an odometer: with bounds 0..1 and 1..2 the tuples run (0,1), (0,2), (1,1), (1,2).
  // After the last one every index is back at its lower bound and the result is false.
  for (std::size_t d = dimensions.size(); d-- > 0;) {
    if (indices[d] + 1 < dimensions[d].lowerBound + static_cast<int64_t>(dimensions[d].count)) {
      ++indices[d];
      return true;
    }
    indices[d] = dimensions[d].lowerBound;
  }
  return false;
}

}  // namespace

HRESULT StringArrayFromSafeArray(SAFEARRAY* array, StringArray& out) {
  if (!array) return E_POINTER;
  UINT count = SafeArrayGetDim(array);
  std::vector<ArrayDimension> dimensions;
  bool empty = count == 0;
  for (UINT d = 1; d <= count; ++d) {
    LONG lower = 0, upper = 0;
    HRESULT hr = SafeArrayGetLBound(array, d, &lower);
    if (SUCCEEDED(hr)) hr = SafeArrayGetUBound(array, d, &upper);
    if (FAILED(hr)) return hr;
    ArrayDimension dimension;
    dimension.lowerBound = lower;
    // Bounds are inclusive, so -1..3 gives 5 elements; the subtraction is done in 64 bits because
    // the span can exceed a LONG.
    dimension.count = upper >= lower ? static_cast<uint32_t>(static_cast<int64_t>(upper) - lower + 1) : 0;
    if (dimension.count == 0) empty = true;
    dimensions.push_back(dimension);
  }

  VARTYPE type = VT_EMPTY;
  // When the array cannot tell its element type, its feature flags decide instead.
  bool strings = SUCCEEDED(SafeArrayGetVartype(array, &type)) ? type == VT_BSTR
                                                              : (array->fFeatures & FADF_BSTR) != 0;
  if (!strings) {
    out = StringArray::NotStrings(dimensions);
    return S_OK;
  }
  out = StringArray::Shaped(dimensions);
  // The loop below reads an element before it tests for more, so an array without elements must
  // leave here.
  if (empty) return S_OK;

  // The lock keeps the element storage in place while cell pointers are used; a failed lookup
  // breaks out of the loop so that the unlock still runs.
  HRESULT hr = SafeArrayLock(array);
  if (FAILED(hr)) return hr;
  std::vector<LONG> indices(dimensions.size());
  for (std::size_t d = 0; d < dimensions.size(); ++d) indices[d] = dimensions[d].lowerBound;
  std::vector<std::string>& items = out.Items();
  std::size_t next = 0;
  do {
    void* cell = nullptr;
    hr = SafeArrayPtrOfIndex(array, indices.data(), &cell);
    if (FAILED(hr)) break;
    items[next++] = TextFromBstr(*static_cast<BSTR*>(cell));
  } while (NextIndex(indices, dimensions) && next < items.size());
  SafeArrayUnlock(array);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT SafeArrayFromStringArray(const StringArray& array, SAFEARRAY** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  std::vector<SAFEARRAYBOUND> bounds(array.Dimensions());
  std::vector<ArrayDimension> dimensions;
  for (std::size_t d = 0; d < array.Dimensions(); ++d) {
    bounds[d].lLbound = array.LowerBound(d);
    bounds[d].cElements = array.Dimension(d).count;
    dimensions.push_back(array.Dimension(d));
  }
  // An array without dimensions is passed on as an empty one-dimensional one, since
  // SafeArrayCreate needs at least one bound.
  if (bounds.empty()) {
    bounds.push_back(SAFEARRAYBOUND{0, 0});
    dimensions.push_back(ArrayDimension{0, 0});
  }
  SAFEARRAY* result = SafeArrayCreate(VT_BSTR, static_cast<UINT>(bounds.size()), bounds.data());
  if (!result) return E_OUTOFMEMORY;
  const std::vector<std::string>& items = array.Items();
  HRESULT hr = S_OK;
  if (!items.empty()) {
    std::vector<LONG> indices(dimensions.size());
    for (std::size_t d = 0; d < dimensions.size(); ++d) indices[d] = dimensions[d].lowerBound;
    std::size_t next = 0;
    do {
      BSTR value = BstrFromText(items[next++]);
      if (!value) {
        hr = E_OUTOFMEMORY;
        break;
      }
      hr = SafeArrayPutElement(result, indices.data(), value);  // stores a copy
      SysFreeString(value);
      if (FAILED(hr)) break;
    } while (NextIndex(indices, dimensions) && next < items.size());
  }
  // Destroying the array also frees the strings already stored in it.
  if (FAILED(hr)) {
    SafeArrayDestroy(result);
    return hr;
  }
  *out = result;
  return S_OK;
}

}  // namespace qel::com
