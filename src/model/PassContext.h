// What a compile pass is handed: the parts of the compile state it works on, each
// owned by the session and lent for the pass - the master program, the diagnostics,
// the inputs the host set, the feature catalogue, the model the passes build and the
// explanation recorder (null unless a report is asked for). A pass reaches nothing
// else of the session, and answers with its result (PassResult).
//
// The context is a handle: copying it copies the references, not the parts, and a
// pass takes it as `const PassContext&` - what stays constant is which parts it
// names, not the parts themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "document/ProgramDocument.h"
#include "model/CompileInputs.h"
#include "model/Diagnostics.h"
#include "model/Explanation.h"
#include "model/FeatureCodes.h"
#include "model/WorkingModel.h"
#include "qel/IQELCompiler4.h"

namespace qel {

// The feature catalogue of the master program, as ReadFeatureCatalogue fills it.
struct CatalogueParts {
  // Ordered by CompareFeatureCodes; no two names compare equal.
  std::vector<FeatureEntry>& entries;
  // Every position of a first '*' in a catalogue name, ascending (for lookups).
  std::vector<std::size_t>& starPositions;
};

class PassContext {
 public:
  PassContext(ProgramDocument& document, Diagnostics& diagnostics, CompileInputs& inputs, CatalogueParts catalogue,
              WorkingModel& model, Explanation* explain)
      : m_Document(&document),
        m_Diagnostics(&diagnostics),
        m_Inputs(&inputs),
        m_Catalogue(&catalogue.entries),
        m_StarPositions(&catalogue.starPositions),
        m_Model(&model),
        m_Explain(explain) {}

  // ---- The parts ----
  ProgramDocument& Document() const { return *m_Document; }
  Diagnostics& Diags() const { return *m_Diagnostics; }
  CompileInputs& Inputs() const { return *m_Inputs; }
  std::vector<FeatureEntry>& Catalogue() const { return *m_Catalogue; }
  std::vector<std::size_t>& CatalogueStars() const { return *m_StarPositions; }
  WorkingModel& Model() const { return *m_Model; }
  Explanation* Explain() const { return m_Explain; }

  // ---- The log: the single way to write a line (model/Diagnostics.h decides what
  // is written, counted and kept; the explanation hears every line) ----
  HRESULT LogMessage(int32_t level, const std::string& text, HRESULT errorResult = S_OK,
                     const char* sourceFile = nullptr, int32_t sourceLine = 0) const;
  HRESULT LogMessage(int32_t level, const Finding& finding, HRESULT errorResult = S_OK) const;
  // Writes an error line and returns errorResult, also when a negative log level
  // drops the line: a failed operation never reports success.
  HRESULT LogError(const std::string& text, HRESULT errorResult) const;
  HRESULT LogError(const Finding& finding, HRESULT errorResult) const;
  // A warning that stays one whatever the switches say.
  void LogWarning(const Finding& finding) const { LogMessage(LEVEL_WARNING, finding); }
  // "To report a text": a warning, or under WarningsAsErrors an error (E_FAIL) that
  // stops the operation. Answers whether the operation goes on.
  bool ReportWarning(const std::string& text) const;
  bool ReportWarning(const Finding& finding) const;
  // Whether ReportWarning would write a line, and whether the operation would go on
  // when it is not written: lets a caller skip building a text nobody sees.
  bool ReportWrites() const { return m_Explain || m_Diagnostics->WritesReport(); }
  bool ReportGoesOn() const { return !m_Diagnostics->WarningsAsErrors(); }
  // Whether a line of `level` would be written or recorded; lets a caller skip building
  // a text that the level filter drops anyway. The explanation records every line.
  bool Logs(int32_t level) const { return m_Explain || m_Diagnostics->Writes(level); }
  bool WarningsAsErrors() const { return m_Diagnostics->WarningsAsErrors(); }

  // ---- XML access helpers (document/XmlAccess.h; those that create nodes also
  // throw CDomError(E_POINTER) without a loaded document) ----
  bool GetAttributeText(const pugi::xml_node& element, const char* name, std::string& text) const;
  pugi::xml_node FindCDataChild(const pugi::xml_node& node) const;
  bool GetCDataText(const pugi::xml_node& node, std::string& text) const;
  void AppendTextNode(const std::string& text, pugi::xml_node parent) const;
  bool SetAttributeValue(pugi::xml_node element, const char* name, const std::string& value) const;
  bool SetCDataText(pugi::xml_node element, const std::string& text) const;
  pugi::xml_node SelectSingleNode(const pugi::xml_node& context, const char* path) const;
  std::vector<pugi::xml_node> SelectNodes(const pugi::xml_node& context, const char* step) const;
  pugi::xml_node Root() const;  // the document node, or an empty handle without a document

  CZRPart* LookupPart(int32_t id) const { return m_Model->m_PartRegistry.LookupPart(id); }

 private:
  ProgramDocument* m_Document;
  Diagnostics* m_Diagnostics;
  CompileInputs* m_Inputs;
  std::vector<FeatureEntry>* m_Catalogue;
  std::vector<std::size_t>* m_StarPositions;
  WorkingModel* m_Model;
  Explanation* m_Explain;
};

}  // namespace qel
