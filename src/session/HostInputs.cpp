// The host-facing operations that hand the compile its inputs: each runs the input
// step of its subsystem under Guard, so nothing it throws reaches the host.
#include "harness/HarnessPasses.h"
#include "inputs/InputPasses.h"
#include "session/CQELCompilerBase.h"
#include "session/Guard.h"

namespace qel {

HRESULT CQELCompilerBase::GetFeatureList(StringArray& arrFeatureCodes) {
  return Guard("GetFeatureList", [&] { return inputs::GetFeatureList(Context(), arrFeatureCodes); });
}

HRESULT CQELCompilerBase::SetFeatureKitList(const StringArray* sKitCodes) {
  return Guard("SetFeatureKitList", [&] { return inputs::SetFeatureKitList(Context(), sKitCodes); });
}

HRESULT CQELCompilerBase::SetFeatureList(const StringArray* sFeatureCodes) {
  return Guard("SetFeatureList", [&] { return inputs::SetFeatureList(Context(), sFeatureCodes); });
}

HRESULT CQELCompilerBase::SetProgramVar(const std::string& sVariable, const std::string& sValue) {
  return Guard("SetProgramVar", [&] { return inputs::SetProgramVar(Context(), sVariable, sValue); });
}

HRESULT CQELCompilerBase::SetFloatingPins(const StringArray* arrFloatingPinData) {
  return Guard("SetFloatingPins", [&] { return harness::SetFloatingPins(Context(), arrFloatingPinData); });
}

HRESULT CQELCompilerBase::get_NoFeatureCodeAsError(VARIANT_BOOL* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = m_Inputs.m_NoFeatureCodeAsError ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT CQELCompilerBase::put_NoFeatureCodeAsError(VARIANT_BOOL value) {
  return Guard("NoFeatureCodeAsError", [&]() -> HRESULT {
    // Only the automation true value switches it on; 1 is not true here.
    m_Inputs.m_NoFeatureCodeAsError = value == VARIANT_TRUE ? 1 : 0;
    LogMessage(LEVEL_ALL, std::string("NoFeatureCodeAsError flag set to ") +
                              (m_Inputs.m_NoFeatureCodeAsError ? "TRUE" : "FALSE"));
    return S_OK;
  });
}

}  // namespace qel
