// The check of a master program: reads it once, runs the steps over it and turns
// their findings into sorted diagnostics with lines and columns.
#include "qel/Check.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

#include "check/CheckContext.h"
#include "document/AllocationHook.h"
#include "document/DocumentIO.h"
#include "document/ProgramDocument.h"
#include "document/DocumentType.h"
#include "document/PlatformFile.h"
#include "document/WellFormed.h"
#include "document/TextFormat.h"

namespace qel {

const char* SeverityName(Severity severity) {
  switch (severity) {
    case Severity::Error: return "error";
    case Severity::Warning: return "warning";
    default: return "note";
  }
}

// Errors and warnings are given even at zero, notes only when there are some: 1, 2 and 0 give "1
// error, 2 warnings".
std::string CheckSummary(const CheckReport& report) {
  auto count = [](std::size_t n, const char* one) {
    return std::to_string(n) + " " + one + (n == 1 ? "" : "s");
  };
  std::string summary = count(report.errors, "error") + ", " + count(report.warnings, "warning");
  if (report.notes) summary += ", " + count(report.notes, "note");
  return summary;
}

namespace check {

CheckContext::CheckContext(std::string_view source, const CheckRequest& r)
    : request(r), text(source), map(source), session(std::make_unique<CQELCompilerBase>()) {}

// pugixml gives a negative offset when it has no position for a node, which then maps to the start
// of the text. For an element whose start tag begins at byte 40, the name lies at 41 and the
// result is 40.
std::size_t CheckContext::OffsetOf(pugi::xml_node node) {
  const std::ptrdiff_t offset = node.offset_debug();
  if (offset < 0) return 0;
  // An element's offset is that of its name; its start tag begins one before.
  if (node.type() == pugi::node_element && offset > 0) return static_cast<std::size_t>(offset - 1);
  return static_cast<std::size_t>(offset);
}

void CheckContext::At(pugi::xml_node node, Severity severity, std::string code, std::string message) {
  AtOffset(OffsetOf(node), severity, std::move(code), std::move(message));
}

// For Source::Master the position stored in a finding is a byte offset, while the table and
// variant functions below store a line number in the same field. Finish tells them apart by the
// source.
void CheckContext::AtOffset(std::size_t offset, Severity severity, std::string code, std::string message) {
  findings.push_back(Finding{Source::Master, offset, severity, std::move(code), std::move(message)});
}

void CheckContext::AtTableLine(std::size_t line, Severity severity, std::string code, std::string message) {
  findings.push_back(Finding{Source::Table, line, severity, std::move(code), std::move(message)});
}

void CheckContext::AtVariantLine(std::size_t line, Severity severity, std::string code, std::string message) {
  findings.push_back(Finding{Source::Variants, line, severity, std::move(code), std::move(message)});
}

std::string CheckContext::LineOf(pugi::xml_node node) const {
  return "line " + std::to_string(map.Locate(OffsetOf(node)).line);
}

// Looks the name up in its folded form and gives the spelling stored there, or an empty string. An
// identical spelling matches too, so the result alone does not prove a difference in case.
std::string CheckContext::PhaseInOtherCase(const std::string& name) const {
  auto found = phaseByFolded.find(qel::text::Folded(name));
  return found == phaseByFolded.end() ? std::string() : found->second;
}

// Looks at direct children and gives the first CDATA section; plain text does not count, and a
// null node means there is none.
pugi::xml_node CheckContext::CData(pugi::xml_node element) {
  for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling())
    if (child.type() == pugi::node_cdata) return child;
  return pugi::xml_node();
}

std::string Quote(const std::string& text) { return "'" + text + "'"; }

std::string Nearest(const std::string& name, const std::vector<std::string>& names) {
  auto fold = [](std::string text) {
    for (char& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return text;
  };
  const std::string key = fold(name);
  std::string best;
  std::size_t bestDistance = 3;  // a slip of the keyboard is at most two edits
  std::vector<std::size_t> row;
  for (const std::string& candidate : names) {
    const std::string other = fold(candidate);
    if (other == key || (other.size() > key.size() ? other.size() - key.size() : key.size() - other.size()) >= bestDistance)
      continue;
    row.assign(other.size() + 1, 0);
    for (std::size_t j = 0; j <= other.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= key.size(); ++i) {
      std::size_t diagonal = row[0];
      row[0] = i;
      for (std::size_t j = 1; j <= other.size(); ++j) {
        const std::size_t above = row[j];
        row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (key[i - 1] == other[j - 1] ? 0 : 1)});
        diagonal = above;
      }
    }
    // Short names are all near each other: a suggestion needs more letters kept than changed.
    if (row[other.size()] < bestDistance && row[other.size()] * 2 < std::max(key.size(), other.size())) {
      best = candidate;
      bestDistance = row[other.size()];
    }
  }
  return best;
}

// Three names give 'A', 'B' or 'C', two give 'A' or 'B', one stands alone, and an empty list gives
// an empty string.
std::string QuoteList(const std::vector<std::string>& names) {
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) list += i + 1 == names.size() ? " or " : ", ";
    list += Quote(names[i]);
  }
  return list;
}

// A missing attribute and an empty one both give an empty string; present, which may be null,
// tells them apart.
std::string Attribute(pugi::xml_node element, const char* name, bool* present) {
  pugi::xml_attribute attribute = element.attribute(name);
  if (present) *present = static_cast<bool>(attribute);
  return attribute ? attribute.value() : std::string();
}

namespace {

const std::string& FileOf(const CheckRequest& request, Source source) {
  switch (source) {
    case Source::Table: return request.floatingPinsFile;
    case Source::Variants: return request.variantsFile;
    default: return request.master;
  }
}

CheckReport Finish(CheckContext& c) {
  // Each diagnostic with the rank of its input: the master first, then the table, then
  // the variants file, the order of the inputs and not of their path names, which
  // differ between a command line and the service.
  std::vector<std::pair<int, Diagnostic>> ranked;
  ranked.reserve(c.findings.size());
  // Master positions in offset order, so equal places sort by the order found.
  for (const Finding& f : c.findings) {
    Diagnostic d;
    d.file = FileOf(c.request, f.source);
    if (f.source == Source::Master) {
      SourcePosition position = c.map.Locate(f.where);
      d.line = position.line;
      d.column = position.column;
    } else {
      d.line = f.where;
      d.column = f.where ? (f.column ? f.column : 1) : 0;
    }
    d.severity = f.severity;
    d.code = f.code;
    d.message = f.message;
    ranked.emplace_back(static_cast<int>(f.source), std::move(d));
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    return std::tie(a.first, a.second.line, a.second.column) < std::tie(b.first, b.second.line, b.second.column);
  });
  CheckReport report;
  report.diagnostics.reserve(ranked.size());
  for (auto& entry : ranked) report.diagnostics.push_back(std::move(entry.second));
  for (const Diagnostic& d : report.diagnostics) {
    if (d.severity == Severity::Error) ++report.errors;
    else if (d.severity == Severity::Warning) ++report.warnings;
    else ++report.notes;
  }
  return report;
}

// The letters may stand anywhere in the string and are case-sensitive; the separator is the one
// character after the first s. "fs-" turns on feature mode and sets the separator to "-". An s at
// the very end leaves the separator as it was.
void ReadOptions(CheckContext& c) {
  const std::string& options = c.request.options;
  c.favorAltNames = options.find('a') != std::string::npos;
  c.featureMode = options.find('f') != std::string::npos;
  std::size_t s = options.find('s');
  if (s != std::string::npos && s + 1 < options.size()) c.separator = options.substr(s + 1, 1);
}

// Reads the master program the way a load does (decode to UTF-8, the scan for well-
// formed XML, the parse), keeping the decoded text: the parsed nodes' offsets count
// its bytes, so positions are taken there. Gives false after reporting a refusal.
bool Load(CheckContext& c, ProgramDocument& loaded) {
  const std::string_view raw = c.text;
  char* owned = static_cast<char*>(pugi::get_memory_allocation_function()(raw.size() + 1));
  if (!owned) throw std::bad_alloc();
  if (!raw.empty()) std::memcpy(owned, raw.data(), raw.size());
  const bool hadBom = raw.substr(0, 3) == "\xEF\xBB\xBF" || raw.substr(0, 2) == "\xFF\xFE" || raw.substr(0, 2) == "\xFE\xFF";
  DecodedText decoded;
  LoadFault fault;
  const unsigned long failures = DocumentAllocationFailures();
  auto refuse = [&](const std::string& reason, std::size_t offset) {
    // The parsers report running out of memory as a fault of the document; it is none.
    if (DocumentAllocationFailures() != failures) throw std::bad_alloc();
    c.AtOffset(offset, Severity::Error, "not-well-formed",
               "the master program is not well-formed XML: " + reason + "; no variant compiles");
    return false;
  };
  // A fault of the encoding lies before any decoded text: it is placed in the bytes.
  if (!DecodeDocument(owned, raw.size(), decoded, fault)) return refuse(fault.Text(), fault.offset);
  struct FreeBuffer {
    void operator()(char* p) const { pugi::get_memory_deallocation_function()(p); }
  };
  std::unique_ptr<char, FreeBuffer> held(decoded.data);
  const std::string_view text(decoded.data, decoded.size);
  if (text != raw) {
    c.utf8.assign(text);
    c.map = SourceMap(c.utf8);
  }
  auto doc = std::make_unique<pugi::xml_document>();
  switch (ScanWellFormed(decoded, fault)) {
    case ScanOutcome::kRefused:
      return refuse(fault.reason, fault.offset);
    case ScanOutcome::kHasDocumentType: {
      const std::size_t doctype = fault.offset;
      if (!LoadWithDocumentType(decoded, doctype, *doc, fault)) return refuse(fault.Text(), doctype);
      loaded.Adopt(std::move(doc), decoded.encoding, hadBom);
      // That document is built from another parser's report, which carries no
      // positions: every finding then points at the start of the file.
      c.AtOffset(0, Severity::Note, "positions-unknown",
                 "the master program has a document type declaration: the positions of its findings are not known "
                 "and they are given at line 1");
      return true;
    }
    case ScanOutcome::kWellFormed: {
      pugi::xml_parse_result result =
          doc->load_buffer_inplace_own(held.release(), decoded.size, DocumentParseOptions(), pugi::encoding_utf8);
      if (!result) return refuse(result.description(), static_cast<std::size_t>(result.offset));
      // Without places: the check places its findings through its own map of the text.
      loaded.Adopt(std::move(doc), decoded.encoding, hadBom);
      return true;
    }
  }
  return true;
}

void RunSteps(CheckContext& c) {
  ProgramDocument loaded;
  if (!Load(c, loaded)) return;
  // The session reads the master program with the compiler's own readers. Without
  // it there is no document to check.
  const HRESULT adopted = c.session->AdoptDocument(c.request.master, std::move(loaded));
  if (adopted == E_OUTOFMEMORY) throw std::bad_alloc();
  if (adopted != S_OK) throw std::runtime_error("the session did not take the master program");
  ReadOptions(c);
  c.session->m_Inputs.m_FavorAltFixtureNames = c.favorAltNames ? 1 : 0;
  c.session->m_Inputs.m_WireNameSeparator = c.separator;

  if (!CheckStructure(c)) return;
  CheckVariables(c);
  CheckFixtures(c);
  CheckPhases(c);
  CheckFeatureCatalogue(c);
  CheckWorkflow(c);
  if (c.request.hasFloatingPins) CheckFloatingPinTable(c);
  if (c.request.hasVariants) CheckVariants(c);
}

}  // namespace

namespace {

// A NUL would cut the name short where the file is opened and where the session
// takes it, so that another file was read than the one named: the name is refused,
// with the text up to the NUL.
bool RefusedName(const CheckRequest& request, CheckReport& report) {
  const std::size_t nul = request.master.find('\0');
  if (nul == std::string::npos) return false;
  Diagnostic d;
  d.file = request.master.substr(0, nul);
  d.code = "nul-in-argument";
  d.message = "the master program's name '" + d.file + "' holds a NUL character";
  report.diagnostics.push_back(std::move(d));
  report.errors = 1;
  return true;
}

}  // namespace

}  // namespace check

CheckReport CheckMasterText(std::string_view text, const CheckRequest& request) {
  CheckReport refused;
  if (check::RefusedName(request, refused)) return refused;
  check::CheckContext c(text, request);
  // A look-up of the XML library that finds no memory answers "nothing there", which
  // the steps would report as a fault of the master: any such failure makes the
  // check's verdict out of memory instead.
  const unsigned long failures = DocumentAllocationFailures();
  try {
    check::RunSteps(c);
    if (DocumentAllocationFailures() != failures) throw std::bad_alloc();
  } catch (const std::bad_alloc&) {
    c.AtOffset(0, Severity::Error, "out-of-memory",
               "the check ran out of memory (E_OUTOFMEMORY 0x8007000E) and stopped: the findings before it are real, "
               "others may be missing");
  } catch (const std::exception& e) {
    c.AtOffset(0, Severity::Error, "check-failed", std::string("the check could not finish: ") + e.what());
  }
  return check::Finish(c);
}

CheckReport CheckMaster(const CheckRequest& request) {
  CheckReport refused;
  if (check::RefusedName(request, refused)) return refused;
  std::string text;
  bool read = false;
  std::FILE* file = platform::OpenForReading(request.master);
  if (file) {
    // Read in one piece where the size is known, else in chunks.
    char chunk[1 << 16];
    if (std::fseek(file, 0, SEEK_END) == 0) {
      long size = std::ftell(file);
      if (size > 0) text.reserve(static_cast<std::size_t>(size));
      std::fseek(file, 0, SEEK_SET);
    }
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, n);
    read = !std::ferror(file);
    std::fclose(file);
  }
  if (!read) {
    CheckReport report;
    Diagnostic d;
    d.file = request.master;
    d.code = "unreadable-file";
    d.message = "cannot read the master program";
    report.diagnostics.push_back(std::move(d));
    report.errors = 1;
    return report;
  }
  return CheckMasterText(text, request);
}

}  // namespace qel
