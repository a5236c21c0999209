// Result codes, booleans and the few platform types the compiler's interface uses.
//
// On Windows they come from the platform headers, so a host mixes them freely with
// its own COM code. Elsewhere we define the same names with the same values.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <oleauto.h>
#else

typedef int32_t HRESULT;
typedef int16_t VARIANT_BOOL;

#define QEL_HR(value) (static_cast<HRESULT>(static_cast<uint32_t>(value)))

#define S_OK QEL_HR(0x00000000u)
#define S_FALSE QEL_HR(0x00000001u)
#define E_FAIL QEL_HR(0x80004005u)
#define E_POINTER QEL_HR(0x80004003u)
#define E_NOTIMPL QEL_HR(0x80004001u)
#define E_INVALIDARG QEL_HR(0x80070057u)
#define E_OUTOFMEMORY QEL_HR(0x8007000Eu)
#define E_ACCESSDENIED QEL_HR(0x80070005u)
#define STG_E_FILENOTFOUND QEL_HR(0x80030002u)
#define STG_E_PATHNOTFOUND QEL_HR(0x80030003u)
#define STG_E_ACCESSDENIED QEL_HR(0x80030005u)
#define STG_E_WRITEFAULT QEL_HR(0x8003001Du)
#define STG_E_MEDIUMFULL QEL_HR(0x80030070u)
#define STG_E_INVALIDFLAG QEL_HR(0x800300FFu)

#define VARIANT_TRUE (static_cast<VARIANT_BOOL>(-1))
#define VARIANT_FALSE (static_cast<VARIANT_BOOL>(0))

#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)

#endif
