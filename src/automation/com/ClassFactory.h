// The class objects of the four compiler classes.
#pragma once

#include <windows.h>

namespace qel::com {

// The class object of `clsid` asked for `iid`; CLASS_E_CLASSNOTAVAILABLE for any
// identity that is not one of the four classes.
HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** object);

}  // namespace qel::com
