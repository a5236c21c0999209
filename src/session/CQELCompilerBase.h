// The compiler session: the engine object that holds every input and working
// collection between the host's calls, its log, and the loaded master program.
// Every operation of the compiler is a member operation of it.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "model/Connection.h"
#include "model/FloatingPin.h"
#include "model/ZRPart.h"
#include "model/FeatureCodes.h"
#include "model/ProgramVarTable.h"
#include "model/Explanation.h"
#include "qel/IQELCompiler4.h"
#include "model/WorkflowCell.h"

namespace qel {

// The version text of the load message; not the module file version of the output
// header, and not derived from it.
inline constexpr const char* kCompilerVersionText = "1.1.16.40";

// The module file version written into the output header: read on first use and
// kept for the life of the process.
const std::string& ModuleFileVersion();
// Where the version comes from on a platform whose modules carry a version resource;
// set before the first compile. Without one, the build's own version is used.
void SetModuleVersionProvider(std::string (*provider)());

class CQELCompilerBase : public IQELCompiler4 {
 public:
  CQELCompilerBase();
  ~CQELCompilerBase() override;
  CQELCompilerBase(const CQELCompilerBase&) = delete;
  CQELCompilerBase& operator=(const CQELCompilerBase&) = delete;

  // ---- Host-facing operations (never throw) ----
  HRESULT SetQELFileName(const std::string& sQELFileName) override;
  HRESULT SetFeatureList(const StringArray* sFeatureCodes) override;
  HRESULT SetFeatureKitList(const StringArray* sKitCodes) override;
  HRESULT SetProgramName(const std::string& sProgramName) override;
  HRESULT SetSaveFileName(const std::string& sSaveFileName) override;
  HRESULT Compile(std::string& sStatus) override;
  HRESULT GetFeatureList(StringArray& arrFeatureCodes) override;
  HRESULT get_LogLevel(QELLOGLEVEL* pVal) override;
  HRESULT put_LogLevel(QELLOGLEVEL level) override;
  HRESULT get_Log(std::string& pVal) override;
  HRESULT ClearLog() override;
  HRESULT SetProgramVar(const std::string& sVariable, const std::string& sValue) override;
  HRESULT SetFloatingPins(const StringArray* arrFloatingPinData) override;
  HRESULT get_WarningsAsErrors(VARIANT_BOOL* pVal) override;
  HRESULT put_WarningsAsErrors(VARIANT_BOOL value) override;
  HRESULT CompileEx(std::string& sStatus, const std::string& sOptions) override;
  HRESULT get_NoFeatureCodeAsError(VARIANT_BOOL* pVal) override;
  HRESULT put_NoFeatureCodeAsError(VARIANT_BOOL value) override;

  // Takes an already parsed master program as if SetQELFileName had loaded it from
  // `path` (used to share one parse between many sessions).
  HRESULT AdoptDocument(const std::string& path, std::unique_ptr<pugi::xml_document> doc,
                        pugi::xml_encoding encoding, bool hadBom);

  // ---- The log: the single way to write a line ----
  HRESULT LogMessage(int32_t level, const std::string& text, HRESULT errorResult = S_OK,
                     const char* sourceFile = nullptr, int32_t sourceLine = 0);
  // Writes an error line and returns errorResult, also when a negative log level
  // drops the line: a failed operation never reports success.
  HRESULT LogError(const std::string& text, HRESULT errorResult);
  // "To report a text": a warning, or under WarningsAsErrors an error (E_FAIL) that
  // stops the operation. Answers whether the operation goes on.
  bool ReportWarning(const std::string& text);
  // The compile's closing line: written at every log level, and counted nowhere.
  void LogSummary(const std::string& text);
  // Whether a line of `level` would be written; lets a caller skip building a text
  // that the level filter drops anyway.
  bool Logs(int32_t level) const { return level <= m_LogLevel; }

  // Destroys the owned records of the previous compile.
  void ResetWorkingModel();

  // ---- XML access helpers (document/XmlAccess.h; those that create nodes also
  // throw CDomError(E_POINTER) without a loaded document) ----
  bool GetAttributeText(const pugi::xml_node& element, const char* name, std::string& text) const;
  pugi::xml_node FindCDataChild(const pugi::xml_node& node) const;
  bool GetCDataText(const pugi::xml_node& node, std::string& text) const;
  void AppendTextNode(const std::string& text, pugi::xml_node parent);
  bool SetAttributeValue(pugi::xml_node element, const char* name, const std::string& value);
  bool SetCDataText(pugi::xml_node element, const std::string& text);
  pugi::xml_node SelectSingleNode(const pugi::xml_node& context, const char* path) const;
  std::vector<pugi::xml_node> SelectNodes(const pugi::xml_node& context, const char* step) const;
  pugi::xml_node Root() const;  // the document node, or an empty handle without a document

  // ---- Feature codes ----
  bool ReadFeatureCatalogue();
  const FeatureEntry* FindFeatureCode(const std::string& code) const;

  // ---- Program variables and part numbers ----
  static void SanitizeVariableValue(std::string& value);
  bool AppendPartVar(pugi::xml_node element, const char* name, const std::string& value);

  // ---- Compile passes, in the order the driver runs them: what each reads and writes ----
  // Reads /Editor/Variables and m_ProgramVars; rewrites the Var elements.
  bool ProcessProgramVariables();
  // Reads the six part variables; appends one PartNumber element.
  bool ProcessPartNumbers();
  // Reads the Phases and m_SelectedFeatures; fills the four phase collections and m_StationBins.
  bool ParsePhaseLists();
  // Reads /Editor/Workflow, m_AllPhases and m_StationBins; fills m_WorkflowCells.
  bool ParseWorkflow();
  // Reads /Editor/Harness/Fixtures; fills m_Fixtures and the part registry.
  bool LoadHarness();
  // Reads m_FloatingPins, the catalogue, m_SelectedPhases and m_Fixtures; fills the two
  // floating-pin collections and rebuilds the phases whose connections moved.
  bool ProcessFloatingPins();
  // Reads m_AllPhases and m_SelectedPhases; detaches the other phases, empties m_AllPhases*.
  bool RemoveUnusedPhases();
  // Reads m_WorkflowCells, m_SelectedPhases* and m_StationBins; expands or combines the
  // group tests, appends the combined phases and fills m_GroupPhases.
  bool ProcessPhaseGroups();
  // Reads m_WorkflowCells and m_SelectedPhases; rewrites and renumbers every cell.
  bool GenerateWorkflow();
  // Reads m_SelectedPhases; removes the attributes only the compiler needed.
  bool StripPhaseAttributes();

  // ---- Connections shared by the floating-pin and phase-group passes ----
  // Appends the connections of every GroupInfo of `phase`; always true.
  bool CollectGroupInfo(pugi::xml_node phase, std::vector<CConnection>& connections);
  // Writes `connections` into `phase` as nets and empties the list.
  bool RegroupConnections(std::vector<CConnection>& connections, pugi::xml_node phase);

  // ---- Fixtures and floating pins ----
  bool LoadFixtures(pugi::xml_node fixturesElement);
  CZRFixture* FindFixture(const std::string& name) const;
  bool FloatConnection(CConnection& connection, std::vector<CFloatingPin>& pins);
  CZRPart* LookupPart(int32_t id) const { return m_PartRegistry.LookupPart(id); }
  CPartRegistry& PartRegistry() { return m_PartRegistry; }

  // ---- Members (public so the passes' tests can look at them) ----
  std::string m_SaveFileName;
  std::string m_ProgramName;
  std::string m_Log;
  std::string m_QELFileName;
  int32_t m_LogLevel = LEVEL_ERROR;
  int32_t m_WarningCount = 0;
  int m_WarningsAsErrors = 0;
  int m_NoFeatureCodeAsError = 0;
  int m_KitListSet = 0;
  int m_FavorAltFixtureNames = 0;
  int m_FeatureNamesForFloatingPins = 0;
  std::string m_WireNameSeparator;
  // Ordered by CompareFeatureCodes; no two names compare equal.
  std::vector<FeatureEntry> m_FeatureCatalogue;
  // Every position of a first '*' in a catalogue name, ascending (for lookups).
  std::vector<std::size_t> m_CatalogueStarPositions;
  std::map<std::string, pugi::xml_node> m_SelectedFeatures;
  std::vector<std::string> m_KitCodes;
  std::unordered_map<std::string, pugi::xml_node> m_SelectedPhases;
  std::vector<std::string> m_SelectedPhaseNames;
  std::unordered_map<std::string, pugi::xml_node> m_AllPhases;
  std::vector<std::string> m_AllPhaseNames;
  // A list, so records keep their addresses while cells are inserted.
  std::list<CWorkflowCell> m_WorkflowCells;
  std::unordered_map<std::string, pugi::xml_node> m_GroupPhases;
  std::unordered_map<std::string, std::vector<std::string>> m_StationBins;
  CProgramVarTable m_ProgramVars;
  std::string m_PartVarPRT, m_PartVarREV, m_PartVarIF6, m_PartVarIF7, m_PartVarIF8, m_PartVarIF9;
  std::unique_ptr<StringArray> m_FloatingPins;
  // Phases in the order their first floating pin was collected, so the pass's log
  // lines come out in a stable order.
  std::vector<std::pair<std::string, std::vector<CFloatingPin>>> m_PhaseFloatingPins;
  std::vector<CFeatureFloatingPin> m_FeatureFloatingPins;
  CPartRegistry m_PartRegistry;  // declared before m_Fixtures: pins unregister on destruction
  std::vector<std::unique_ptr<CZRFixture>> m_Fixtures;
  std::unique_ptr<pugi::xml_document> m_Doc;
  pugi::xml_encoding m_DocEncoding = pugi::encoding_utf8;
  bool m_DocHadBom = false;
  // Runs every pass and stamps the program but writes no file, so a report or a check
  // can compile a variant in memory; no output file name is needed then.
  bool m_DryRun = false;
  // The count of failed allocations of the XML library on this thread when the
  // host-facing operation in progress began (see Guard): a later count that differs
  // means the operation ran out of memory, even where the library answered quietly.
  unsigned long m_AllocationFailureMark = 0;
  // What the passes decide, recorded only while a report is asked for (null otherwise).
  std::unique_ptr<Explanation> m_Explain;
  // Flushes the output file, and its directory after the rename, to disk before the
  // compile reports success; off only for scratch output (SetSyncOnSave).
  bool m_SyncOnSave = true;

 private:
  HRESULT CompileSteps(std::string& sStatus, const std::string& sOptions);
  // Sets the three option switches from the option text; false for a text it refuses.
  bool ParseCompileOptions(const std::string& sOptions);
  HRESULT RunPasses();
  HRESULT SaveOutput(std::string& sStatus);
  // Runs `body`, turning any exception into a result code and an error line.
  template <class Body>
  HRESULT Guard(const char* operation, Body&& body);
};

}  // namespace qel
