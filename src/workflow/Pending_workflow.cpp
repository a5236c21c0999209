// Temporary placeholders; removed once the real definitions exist.
#include "session/CQELCompilerBase.h"
namespace qel {
bool CQELCompilerBase::ParsePhaseLists() { return false; }
bool CQELCompilerBase::ParseWorkflow() { return false; }
bool CQELCompilerBase::RemoveUnusedPhases() { return false; }
bool CQELCompilerBase::GenerateWorkflow() { return false; }
bool CQELCompilerBase::StripPhaseAttributes() { return false; }
}  // namespace qel
