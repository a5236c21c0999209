// What the steps of a master-program check share: the session that reads the master
// program with the compiler's own readers, the positions of the source, the findings
// so far, and the indexes that later steps look things up in.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <pugixml.hpp>

#include "check/SourceMap.h"
#include "model/Connection.h"
#include "qel/Check.h"
#include "session/CQELCompilerBase.h"

namespace qel::check {

enum class Source { Master, Table, Variants };

struct Finding {
  Source source = Source::Master;
  std::size_t where = 0;  // byte offset in the master program, or line of the table or variants file
  Severity severity = Severity::Error;
  std::string code;
  std::string message;
  std::size_t column = 0;  // in a table or variants file: the column, when known
};

// One connection line of a phase: its trimmed text, a view into the parsed master
// program (which outlives the check), and the byte at which it starts.
struct LineAt {
  std::string_view line;
  std::size_t offset = 0;
};

struct PhaseAt {
  pugi::xml_node element;
  std::string name;
  std::vector<LineAt> lines;
};

struct CheckContext {
  CheckContext(std::string_view text, const CheckRequest& request);

  const CheckRequest& request;
  std::string_view text;
  // The text as the parser reads it, when it differs from the file's bytes (a file
  // not in UTF-8): the parsed nodes' offsets count bytes of this UTF-8 form.
  std::string utf8;
  SourceMap map;
  std::unique_ptr<CQELCompilerBase> session;  // owns the parsed master program
  std::vector<Finding> findings;

  // The elements the compile selects by path; empty handles when absent.
  pugi::xml_node editor, harness, featureCodes, phases, fixtures, variables, workflow;

  // Phases in document order; by name the last definition, as the compile takes it.
  std::vector<PhaseAt> phaseList;
  std::unordered_map<std::string, std::size_t> phaseByName;
  std::unordered_map<std::string, std::string> phaseByFolded;  // folded name -> a spelling
  // Feature codes of the catalogue (by catalogue index) that list each phase.
  std::unordered_map<std::string, std::vector<std::size_t>> featuresOfPhase;
  // Group names of the phases: exact, and folded to the first spelling met.
  std::unordered_set<std::string> groups;
  std::unordered_map<std::string, std::string> groupByFolded;
  // The cells of the workflow in document order (cell n at n - 1).
  std::vector<pugi::xml_node> cells;
  // Where a wire is first written, for messages that name a wire and no phase; the
  // names are views into the parsed master program. Filled only when variants are
  // compiled, the one step that asks.
  std::unordered_map<std::string_view, std::size_t> wireOffset;
  // Per row of the request's table: whether it can apply at all (no fault found in
  // it), and the phases it would float in.
  std::vector<char> rowUsable;
  std::vector<std::vector<std::string>> rowPhases;

  // Options of the request's option text, as a compile reads them.
  bool favorAltNames = false;
  bool featureMode = false;
  std::string separator;

  // ---- Findings ----
  // At the start tag of an element (its '<'), or at the first character of a text.
  void At(pugi::xml_node node, Severity severity, std::string code, std::string message);
  void AtOffset(std::size_t offset, Severity severity, std::string code, std::string message);
  void AtTableLine(std::size_t line, Severity severity, std::string code, std::string message);
  void AtVariantLine(std::size_t line, Severity severity, std::string code, std::string message);

  static std::size_t OffsetOf(pugi::xml_node node);
  // "line N" of a node, for messages that point at a second place.
  std::string LineOf(pugi::xml_node node) const;
  // The catalogue name of a phase that differs only in letter case, or empty.
  std::string PhaseInOtherCase(const std::string& name) const;
  // The first CDATA section of `element` (the one the compile reads), or none.
  static pugi::xml_node CData(pugi::xml_node element);
};

// The steps, in the order they run; each adds its findings and fills the indexes
// that the later ones use.
bool CheckStructure(CheckContext& c);  // false: nothing else can be read
void CheckVariables(CheckContext& c);
void CheckFixtures(CheckContext& c);
void CheckPhases(CheckContext& c);
void CheckFeatureCatalogue(CheckContext& c);
void CheckWorkflow(CheckContext& c);
void CheckFloatingPinTable(CheckContext& c);
void CheckVariants(CheckContext& c);

// Helpers shared by the steps.
std::string Quote(const std::string& text);  // 'text'
std::string QuoteList(const std::vector<std::string>& names);  // 'a', 'b' and 'c'
// The name of `names` nearest to `name` (letter case ignored, at most two edits and
// fewer edits than letters kept), or empty; `name` itself is never suggested.
std::string Nearest(const std::string& name, const std::vector<std::string>& names);
std::string Attribute(pugi::xml_node element, const char* name, bool* present = nullptr);

}  // namespace qel::check
