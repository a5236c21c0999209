// The compile driver: option text, switches, validation, the audit gate, and the
// fixed sequence of passes, each with its failure message beside it.
#include <filesystem>
#include <system_error>

#include "document/QelDocument.h"
#include "harness/HarnessPasses.h"
#include "inputs/InputPasses.h"
#include "session/CQELCompilerBase.h"
#include "session/Guard.h"
#include "workflow/WorkflowPasses.h"

namespace qel {

namespace {

struct PassStep {
  const char* progress;  // information line before the pass, or null
  PassResult (*run)(const PassContext&);
  const char* failure;  // error line when the pass answers no, or null when not consulted
};

// The order is fixed: each pass relies on what the ones before it built.
const PassStep kPasses[] = {
    {"Processing program-level variables", &inputs::ProcessProgramVariables,
     "Failure processing the program variables"},
    {"Processing the Part Number variables", &inputs::ProcessPartNumbers, "Failure processing the Part Number variables"},
    {nullptr, &workflow::ParsePhaseLists, "Failed to parse phase lists from QEL Master file"},
    {nullptr, &workflow::ParseWorkflow, "Failed to parse workflow from the QEL Master file"},
    {nullptr, &harness::LoadHarness, "Failed to process floating pins"},
    {nullptr, &harness::ProcessFloatingPins, "Failed to process floating pins"},
    {nullptr, &workflow::RemoveUnusedPhases, "Failed consolidate phase list"},
    {nullptr, &workflow::ProcessPhaseGroups, "Failed create new phases"},
    {nullptr, &harness::ReleaseHarness, nullptr},
    {nullptr, &workflow::GenerateWorkflow, "Failed generate workflow"},
    {nullptr, &workflow::StripPhaseAttributes, nullptr},
};

}  // namespace

HRESULT CQELCompilerBase::Compile(std::string& sStatus) { return CompileEx(sStatus, std::string()); }

HRESULT CQELCompilerBase::CompileEx(std::string& sStatus, const std::string& sOptions) {
  HRESULT result = Guard("CompileEx", [&] { return CompileSteps(sStatus, sOptions); });
  if (m_Explain) m_Explain->CompileEnded(result, sStatus);
  return result;
}

bool CQELCompilerBase::ParseCompileOptions(const std::string& sOptions) {
  // Only three letters matter, each at its first occurrence anywhere in the text; the
  // separator character itself counts as a letter too ("sa" also switches 'a' on).
  m_Inputs.m_FavorAltFixtureNames = sOptions.find('a') != std::string::npos ? 1 : 0;
  m_Inputs.m_FeatureNamesForFloatingPins = sOptions.find('f') != std::string::npos ? 1 : 0;
  // A refused text leaves the separator of the previous compile in place.
  const std::size_t s = sOptions.find('s');
  if (s != std::string::npos && s + 1 == sOptions.size()) return false;
  m_Inputs.m_WireNameSeparator = s == std::string::npos ? std::string() : sOptions.substr(s + 1, 1);
  return true;
}

HRESULT CQELCompilerBase::CompileSteps(std::string& sStatus, const std::string& sOptions) {
  if (m_Explain) m_Explain->CompileStarted();
  if (!ParseCompileOptions(sOptions)) {
    return LogError(Finding("bad-compile-options", "Invalid compile options '" + sOptions +
                                                      "':  option 's' must be followed by the wire name separator "
                                                      "character"),
                    STG_E_INVALIDFLAG);
  }

  std::string block;
  if (m_Inputs.m_FavorAltFixtureNames) block += "  Favor reference (alternate) fixture names ('a')\r\n";
  if (m_Inputs.m_FeatureNamesForFloatingPins)
    block += "  Use feature code names instead of phase names to map floating pins ('f')\r\n";
  if (!m_Inputs.m_WireNameSeparator.empty())
    block += "  Wire names will be truncated at the last '" + m_Inputs.m_WireNameSeparator + "' character ('s')\r\n";
  if (!block.empty()) LogMessage(LEVEL_ALL, "Compiling with options:\r\n" + block);

  LogMessage(LEVEL_ALL, std::string("\"Warnings As Errors\" flag set to ") +
                            (WarningsAsErrors() ? "TRUE" : "FALSE"));
  LogMessage(LEVEL_ALL, std::string("\"Non-Kit Feature Codes - Errors versus Warnings\" flag set to ") +
                            (m_Inputs.m_NoFeatureCodeAsError == 1 ? "ERRORS" : "WARNINGS"));

  if (m_Inputs.m_QELFileName.empty())
    return LogError(Finding("no-master-program", "QEL Source File not found"), STG_E_FILENOTFOUND);
  if (m_Inputs.m_SaveFileName.empty() && !m_Inputs.m_DryRun)
    return LogError(Finding("no-output-file", "Invalid output file path"), STG_E_FILENOTFOUND);
  if (!m_Inputs.m_DryRun) {
    if (m_Inputs.m_SaveFileName.find('\0') != std::string::npos)
      return LogError(Finding("bad-output-name", "Invalid output file path:  the name holds a NUL character"),
                      E_INVALIDARG);
    // Another spelling, a symbolic link or a hard link of the master program names the
    // same file: the compile would replace the program it was asked to read.
    std::error_code ec;
    if (std::filesystem::equivalent(std::filesystem::u8path(m_Inputs.m_QELFileName), std::filesystem::u8path(m_Inputs.m_SaveFileName),
                                    ec))
      return LogError(Finding("output-is-master", "Output file '" + m_Inputs.m_SaveFileName + "' is the QEL master program '" +
                                                   m_Inputs.m_QELFileName + "':  choose another output file")
                          .File(m_Inputs.m_SaveFileName),
                      E_INVALIDARG);
  }
  if (m_Inputs.m_SelectedFeatures.empty()) return LogError(Finding("no-features-selected", "Feature Code Array is empty"), E_FAIL);

  // A named program whose load failed leaves no document behind.
  if (!m_Doc) return LogError(Finding("master-not-loaded", "QEL Source file not loaded"), E_FAIL);
  pugi::xml_node editor = SelectSingleNode(Root(), doc::kEditorPath);
  std::string audit;
  if (!editor || !GetAttributeText(editor, "audit", audit) || audit != "1") {
    return LogError(Finding("audit-not-passed", "QEL Master Program did not pass audit.  Open the program \r\nin the "
                                                "ZR Editor and perform an audit to determine the problem.")
                        .At(editor ? editor : Root().first_child()),
                    E_FAIL);
  }

  // Nothing an earlier compile built is seen by this one.
  m_Model = std::make_unique<WorkingModel>();

  const PassContext context = Context();
  for (const PassStep& step : kPasses) {
    if (step.progress) LogMessage(LEVEL_ALL, step.progress);
    const PassResult result = step.run(context);
    if (result || !step.failure) continue;
    // A pass that ran out of memory failed for that alone.
    ThrowIfOutOfMemory();
    // The reason goes to the records only; the log shows the pass's own line for it.
    if (const Finding* reason = result.Reason()) m_Diagnostics.Keep(Severity::Error, *reason);
    return LogError(Finding("pass-failed", step.failure), E_FAIL);
  }

  return SaveOutput(sStatus);
}

}  // namespace qel
