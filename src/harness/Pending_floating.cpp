// Temporary placeholders; removed once the real definitions exist.
#include "session/CQELCompilerBase.h"
namespace qel {
bool CZRFixture::LoadFromXml(pugi::xml_node) { return false; }
bool CQELCompilerBase::LoadFixtures(pugi::xml_node) { return false; }
// Null for every name, so a caller has to test the result before using it.
CZRFixture* CQELCompilerBase::FindFixture(const std::string&) const { return nullptr; }
bool CQELCompilerBase::FloatConnection(CConnection&, std::vector<CFloatingPin>&) { return false; }
bool CQELCompilerBase::ProcessFloatingPins() { return false; }
// E_NOTIMPL is a failing HRESULT, and the array is not dereferenced, so null gets the same answer.
HRESULT CQELCompilerBase::SetFloatingPins(const StringArray*) { return E_NOTIMPL; }
}  // namespace qel
