#include "qel/IQELCompiler4.h"
#include "session/CQELCompilerBase.h"

namespace qel {

std::unique_ptr<IQELCompiler4> CreateQELCompiler() { return std::make_unique<CQELCompilerBase>(); }

}  // namespace qel
