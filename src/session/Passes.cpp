// The session's entry points to the passes: each forwards to the pass of the same
// name, which works on the session's compile state.
#include "harness/HarnessPasses.h"
#include "inputs/InputPasses.h"
#include "nets/Nets.h"
#include "session/CQELCompilerBase.h"
#include "workflow/WorkflowPasses.h"

namespace qel {

bool CQELCompilerBase::ReadFeatureCatalogue() { return inputs::ReadFeatureCatalogue(*this); }

const FeatureEntry* CQELCompilerBase::FindFeatureCode(const std::string& code) const {
  return inputs::FindFeatureCode(*this, code);
}

void CQELCompilerBase::SanitizeVariableValue(std::string& value) { inputs::SanitizeVariableValue(value); }

bool CQELCompilerBase::AppendPartVar(pugi::xml_node element, const char* name, const std::string& value) {
  return inputs::AppendPartVar(*this, element, name, value);
}

PassResult CQELCompilerBase::ProcessProgramVariables() { return inputs::ProcessProgramVariables(*this); }
PassResult CQELCompilerBase::ProcessPartNumbers() { return inputs::ProcessPartNumbers(*this); }
PassResult CQELCompilerBase::ParsePhaseLists() { return workflow::ParsePhaseLists(*this); }
PassResult CQELCompilerBase::ParseWorkflow() { return workflow::ParseWorkflow(*this); }
PassResult CQELCompilerBase::LoadHarness() { return harness::LoadHarness(*this); }
PassResult CQELCompilerBase::ProcessFloatingPins() { return harness::ProcessFloatingPins(*this); }
PassResult CQELCompilerBase::RemoveUnusedPhases() { return workflow::RemoveUnusedPhases(*this); }
PassResult CQELCompilerBase::ProcessPhaseGroups() { return workflow::ProcessPhaseGroups(*this); }
PassResult CQELCompilerBase::GenerateWorkflow() { return workflow::GenerateWorkflow(*this); }
PassResult CQELCompilerBase::StripPhaseAttributes() { return workflow::StripPhaseAttributes(*this); }

bool CQELCompilerBase::CollectGroupInfo(pugi::xml_node phase, std::vector<CConnection>& connections) {
  return nets::CollectGroupInfo(*this, phase, connections);
}

bool CQELCompilerBase::RegroupConnections(std::vector<CConnection>& connections, pugi::xml_node phase) {
  return nets::RegroupConnections(*this, connections, phase);
}

bool CQELCompilerBase::LoadFixtures(pugi::xml_node fixturesElement) {
  return harness::LoadFixtures(*this, fixturesElement);
}

CZRFixture* CQELCompilerBase::FindFixture(const std::string& name) const { return harness::FindFixture(*this, name); }

bool CQELCompilerBase::FloatConnection(CConnection& connection, std::vector<CFloatingPin>& pins) {
  return harness::FloatConnection(*this, connection, pins);
}

}  // namespace qel
