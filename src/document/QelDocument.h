// Names of the QEL program document: the element paths the passes select and the
// indentation texts that keep the output's tab layout.
#pragma once

namespace qel::doc {

inline constexpr const char* kEditorPath = "/Editor";
inline constexpr const char* kHarnessPath = "/Editor/Harness";
inline constexpr const char* kFeatureCodesPath = "/Editor/Harness/QELFeatureCodes";
inline constexpr const char* kPhasesPath = "/Editor/Harness/Phases";
inline constexpr const char* kFixturesPath = "/Editor/Harness/Fixtures";
inline constexpr const char* kPartNumbersPath = "/Editor/Harness/PartNumbers";
inline constexpr const char* kVariablesPath = "/Editor/Variables";
inline constexpr const char* kWorkflowPath = "/Editor/Workflow";

inline constexpr const char* kIndent0 = "\n";
inline constexpr const char* kTab = "\t";
inline constexpr const char* kIndent1 = "\n\t";
inline constexpr const char* kIndent2 = "\n\t\t";
inline constexpr const char* kIndent3 = "\n\t\t\t";
inline constexpr const char* kIndent4 = "\n\t\t\t\t";

}  // namespace qel::doc
