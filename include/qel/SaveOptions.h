// Settings of a compiler session that the automation interface does not carry.
#pragma once

#include "qel/Export.h"
#include "qel/IQELCompiler4.h"

namespace qel {

// Whether a compile flushes the output file to disk before the rename and the
// directory after it, so that the new program survives a crash or a power cut once
// the compile has reported success. On by default; off only for scratch output.
// E_INVALIDARG for a compiler that CreateQELCompiler did not make.
QEL_API HRESULT SetSyncOnSave(IQELCompiler4& compiler, bool sync);

}  // namespace qel
