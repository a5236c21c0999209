// Conversions between the automation types a host passes and the engine's types:
// BSTR and UTF-8 text, SAFEARRAY of BSTR and qel::StringArray.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string>

#include "qel/StringArray.h"

namespace qel::com {

// The text of a host's string, up to its first NUL character; a null BSTR (or a
// null pointer to one) is the empty text. Characters that do not form valid
// UTF-16 are replaced, as the platform's conversion does.
std::string TextFromBstr(const BSTR* value);
std::string TextFromBstr(BSTR value);

// A new BSTR holding the whole of `text` (a null BSTR when out of memory).
BSTR BstrFromText(const std::string& text);

// The host's array with its dimensions, lower bounds and strings, elements in the
// engine's order (last dimension varying fastest). An array that does not hold
// BSTRs becomes an array marked as not holding strings, with the same shape, so the
// engine refuses it in its own words.
HRESULT StringArrayFromSafeArray(SAFEARRAY* array, StringArray& out);

// A new SAFEARRAY of BSTR with the shape and strings of `array`.
HRESULT SafeArrayFromStringArray(const StringArray& array, SAFEARRAY** out);

}  // namespace qel::com
