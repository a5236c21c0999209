// What a shared build of the library exports: only the declarations marked QEL_API
// (the factory, the interface and the public entry points); everything else is
// compiled with hidden visibility and stays inside the library.
#pragma once

#if defined(_WIN32) || defined(__CYGWIN__)
#if defined(QEL_SHARED) && defined(QEL_BUILDING_LIBRARY)
#define QEL_API __declspec(dllexport)
#elif defined(QEL_SHARED)
#define QEL_API __declspec(dllimport)
#else
#define QEL_API
#endif
#elif defined(__GNUC__) || defined(__clang__)
#define QEL_API __attribute__((visibility("default")))
#else
#define QEL_API
#endif
