// The lookups the check and the hosts make in the master program a session holds:
// each asks the subsystem that reads it, on the session's parts.
#include "harness/HarnessPasses.h"
#include "inputs/InputPasses.h"
#include "session/CQELCompilerBase.h"

namespace qel {

bool CQELCompilerBase::ReadFeatureCatalogue() { return inputs::ReadFeatureCatalogue(Context()); }

// The lookups only read the parts they are lent.
const FeatureEntry* CQELCompilerBase::FindFeatureCode(const std::string& code) const {
  return inputs::FindFeatureCode(const_cast<CQELCompilerBase&>(*this).Context(), code);
}

CZRFixture* CQELCompilerBase::FindFixture(const std::string& name) const {
  return harness::FindFixture(const_cast<CQELCompilerBase&>(*this).Context(), name);
}

}  // namespace qel
