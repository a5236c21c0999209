// The state a compile's passes share: the inputs the host gave, the loaded document,
// the working collections the passes fill and consume, and the log they all write to.
// The session is this state plus the host-facing operations; a pass sees only the
// parts it is lent (Context()).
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

#include "document/ProgramDocument.h"
#include "model/CompileInputs.h"
#include "model/Connection.h"
#include "model/Diagnostics.h"
#include "model/Explanation.h"
#include "model/FeatureCodes.h"
#include "model/PassContext.h"
#include "model/FloatingPin.h"
#include "model/PhaseTable.h"
#include "model/ProgramVarTable.h"
#include "model/WorkingModel.h"
#include "model/WorkflowCell.h"
#include "model/ZRPart.h"
#include "qel/IQELCompiler4.h"
#include "qel/StringArray.h"

namespace qel {

class CCompileState {
 public:
  CCompileState() = default;
  CCompileState(const CCompileState&) = delete;
  CCompileState& operator=(const CCompileState&) = delete;

  // The parts a pass works on, lent for the pass (model/PassContext.h).
  PassContext Context();

  // ---- The log and the XML access helpers of the host-facing operations: those of
  // the context (model/PassContext.h) ----
  HRESULT LogMessage(int32_t level, const std::string& text, HRESULT errorResult = S_OK,
                     const char* sourceFile = nullptr, int32_t sourceLine = 0);
  HRESULT LogMessage(int32_t level, const Finding& finding, HRESULT errorResult = S_OK);
  // Writes an error line and returns errorResult, also when a negative log level
  // drops the line: a failed operation never reports success.
  HRESULT LogError(const std::string& text, HRESULT errorResult);
  HRESULT LogError(const Finding& finding, HRESULT errorResult);
  // A warning that stays one whatever the switches say.
  void LogWarning(const Finding& finding) { LogMessage(LEVEL_WARNING, finding); }
  // "To report a text": a warning, or under WarningsAsErrors an error (E_FAIL) that
  // stops the operation. Answers whether the operation goes on.
  bool ReportWarning(const std::string& text);
  bool ReportWarning(const Finding& finding);
  // Whether ReportWarning would write a line, and whether the operation would go on
  // when it is not written: lets a caller skip building a text nobody sees.
  bool ReportWrites() const { return m_Explain || m_Diagnostics.WritesReport(); }
  bool ReportGoesOn() const { return !m_Diagnostics.WarningsAsErrors(); }
  // The compile's closing line: written at every log level, and counted nowhere.
  void LogSummary(const std::string& text) { m_Diagnostics.Summary(text); }
  // Whether a line of `level` would be written or recorded; lets a caller skip building
  // a text that the level filter drops anyway. The explanation records every line.
  bool Logs(int32_t level) const { return m_Explain || m_Diagnostics.Writes(level); }

  // The log as the host reads it, its level, its warning count, and the switch.
  const std::string& LogText() const { return m_Diagnostics.Text(); }
  int32_t LogLevel() const { return m_Diagnostics.Level(); }
  void SetLogLevel(int32_t level) { m_Diagnostics.SetLevel(level); }
  int32_t WarningCount() const { return m_Diagnostics.WarningCount(); }
  bool WarningsAsErrors() const { return m_Diagnostics.WarningsAsErrors(); }
  void SetWarningsAsErrors(bool on) { m_Diagnostics.SetWarningsAsErrors(on); }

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

  CZRPart* LookupPart(int32_t id) const { return m_Model->m_PartRegistry.LookupPart(id); }

  // ---- Members, in the session's declaration order (public so the passes' tests can
  // look at them) ----
  // The log, its records, level, count and warnings-as-errors.
  Diagnostics m_Diagnostics;
  // What the host's calls set.
  CompileInputs m_Inputs;
  // Ordered by CompareFeatureCodes; no two names compare equal.
  std::vector<FeatureEntry> m_FeatureCatalogue;
  // Every position of a first '*' in a catalogue name, ascending (for lookups).
  std::vector<std::size_t> m_CatalogueStarPositions;
  // What the compile in progress (or the last one) built; a new one for each compile.
  std::unique_ptr<WorkingModel> m_Model = std::make_unique<WorkingModel>();
  // The master program with its encoding and byte-order mark.
  ProgramDocument m_Doc;
  // What the passes decide, recorded only while a report is asked for (null otherwise).
  std::unique_ptr<Explanation> m_Explain;

};

}  // namespace qel
