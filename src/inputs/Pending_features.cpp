// Temporary placeholders; removed once the real definitions exist.
#include "session/CQELCompilerBase.h"
namespace qel {
// Case-sensitive byte order in which a star is an ordinary character: "ab" sorts after "AB", and
// "A*" does not equal "AB".
int CompareFeatureCodes(const std::string& a, const std::string& b) { return a.compare(b); }
bool CQELCompilerBase::ReadFeatureCatalogue() { return false; }
const FeatureEntry* CQELCompilerBase::FindFeatureCode(const std::string&) const { return nullptr; }
HRESULT CQELCompilerBase::GetFeatureList(StringArray&) { return E_NOTIMPL; }
HRESULT CQELCompilerBase::SetFeatureKitList(const StringArray*) { return E_NOTIMPL; }
HRESULT CQELCompilerBase::SetFeatureList(const StringArray*) { return E_NOTIMPL; }
// The output is left unwritten, so a caller must check the result before reading it.
HRESULT CQELCompilerBase::get_NoFeatureCodeAsError(VARIANT_BOOL*) { return E_NOTIMPL; }
HRESULT CQELCompilerBase::put_NoFeatureCodeAsError(VARIANT_BOOL) { return E_NOTIMPL; }
}  // namespace qel
