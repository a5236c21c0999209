// Temporary placeholders; removed once the real definitions exist.
#include "session/CQELCompilerBase.h"
namespace qel {
// Null for every id, also through CCompileState::LookupPart, which forwards here.
CZRPart* CPartRegistry::LookupPart(int32_t) const { return nullptr; }
void CPartRegistry::Register(int32_t, CZRPart*) {}
void CPartRegistry::Unregister(int32_t, const CZRPart*) {}
// Stores the pointer without registering the part. CCompileState declares its registry before its
// fixtures, so the registry is destroyed after them.
CZRPart::CZRPart(CPartRegistry* registry) : m_Registry(registry) {}
CZRPart::~CZRPart() {}
void CZRPart::SetName(const std::string&) {}
void CZRPart::SetAltName(const std::string&) {}
void CZRPart::SetId(int32_t, bool) {}
// The child arrives by value, so it is destroyed once the call ends, and a raw pointer kept to it
// then dangles.
int CZRPart::AddChild(std::unique_ptr<CZRPart>, int) { return -1; }
void CZRPart::InsertChild(std::unique_ptr<CZRPart>, int) {}
CZRPart* CZRPart::ChildAt(std::size_t) const { return nullptr; }
CZRPart* CZRPart::FindChild(const std::string&) const { return nullptr; }
CZRPin::CZRPin(CPartRegistry* registry) : CZRPart(registry) {}
// True without reading the node, so an empty handle succeeds too.
bool CZRPin::LoadFromXml(pugi::xml_node) { return true; }
// The base receives the address of the session's own registry, so the session must not be null and
// must outlive the fixture's use of it.
CZRFixture::CZRFixture(CQELCompilerBase* session) : CZRPart(&session->m_PartRegistry), m_Session(session) {}
void CConnection::Parse(const std::string&, const std::string&) {}
std::string CConnection::ReadWireField() const { return {}; }
void CConnection::SetEnds(int32_t, int32_t) {}
bool CConnection::HasFloatedFixture(const std::string&) const { return false; }
void CConnection::AddFloatedFixture(const std::string&) {}
// Identity mapping: 7 gives 7, and a negative id passes through unchanged.
int32_t CConnection::NormalizeEndpoint(int32_t id) { return id; }
bool CConnection::SharesEndpoint(const CConnection&) const { return false; }
// Neither string reference is written, so after false a caller still holds its earlier values.
bool CConnection::FindCommonEndpoint(const CConnection&, const CPartRegistry&, std::string&, std::string&) const { return false; }
bool CQELCompilerBase::CollectGroupInfo(pugi::xml_node, std::vector<CConnection>&) { return false; }
bool CQELCompilerBase::RegroupConnections(std::vector<CConnection>&, pugi::xml_node) { return false; }
bool CQELCompilerBase::ProcessPhaseGroups() { return false; }
}  // namespace qel
