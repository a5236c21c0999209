// The version numbers of the compiler, kept here and nowhere else: the build reads
// them from this file (the library, qelc, the package files and the Windows version
// resource), so changing a release means changing these lines only.
#pragma once

// The four-part module file version: written into the header comment of every
// compiled program and printed by `qelc --version`.
#define QEL_VERSION_MAJOR 1
#define QEL_VERSION_MINOR 1
#define QEL_VERSION_BUILD 16
#define QEL_VERSION_REVISION 42
#define QEL_VERSION_TEXT "1.1.16.42"

// The product version of the Windows version resource.
#define QEL_PRODUCT_VERSION_MAJOR 1
#define QEL_PRODUCT_VERSION_MINOR 1
#define QEL_PRODUCT_VERSION_BUILD 0
#define QEL_PRODUCT_VERSION_REVISION 18
#define QEL_PRODUCT_VERSION_TEXT "1.1.0.18"

// The version text of the load message ("QEL Compiler Version: ..."). It is not the
// module file version and is not derived from it.
#define QEL_COMPILER_VERSION_TEXT "1.1.16.40"

#ifdef __cplusplus
namespace qel {
inline constexpr const char* kVersionText = QEL_VERSION_TEXT;
inline constexpr const char* kCompilerVersionText = QEL_COMPILER_VERSION_TEXT;
}  // namespace qel
#endif
