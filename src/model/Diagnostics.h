// The compiler's diagnostics engine: every error and warning of a session is a record
// (qel/Diagnostic.h) with a code, its message, what it is about and where that stood
// in the master program; the log text the host reads is rendered from each entry by
// the one writer here, the only code that knows the level prefixes. The log level,
// the warning count and warnings-as-errors are decided here too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "document/SourceLines.h"
#include "qel/Diagnostic.h"
#include "qel/IQELCompiler4.h"

namespace qel {

// One finding as a pass states it: a stable kebab-case code, the message exactly as
// the log shows it, the subject's fields and the node it is about (whose place in
// the master program the engine looks up when the finding is recorded).
class Finding {
 public:
  Finding(const char* code, std::string message) {
    m_Record.code = code;
    m_Record.message = std::move(message);
  }
  // A record made elsewhere (another session's load), with the place it has.
  explicit Finding(Diagnostic record) : m_Record(std::move(record)), m_Placed(m_Record.line != 0) {}

  Finding& At(pugi::xml_node node) {
    m_Node = node;
    m_Index = 0;
    return *this;
  }
  // At byte `index` of the text of `node` (a name in a CDATA list, say).
  Finding& At(pugi::xml_node node, std::size_t index) {
    m_Node = node;
    m_Index = index;
    return *this;
  }
  Finding& Phase(std::string v) { return Set(m_Record.phase, std::move(v)); }
  Finding& Group(std::string v) { return Set(m_Record.group, std::move(v)); }
  Finding& Fixture(std::string v) { return Set(m_Record.fixture, std::move(v)); }
  Finding& Pin(std::string v) { return Set(m_Record.pin, std::move(v)); }
  Finding& Wire(std::string v) { return Set(m_Record.wire, std::move(v)); }
  Finding& Feature(std::string v) { return Set(m_Record.feature, std::move(v)); }
  Finding& Variable(std::string v) { return Set(m_Record.variable, std::move(v)); }
  Finding& Cell(std::size_t n) {
    m_Record.cell = n;
    return *this;
  }
  Finding& Row(std::size_t n) {
    m_Record.row = n;
    return *this;
  }
  // At `line` and `column` of the master program's text, counted already (a fault
  // of the text itself, which has no node).
  Finding& AtPlace(std::size_t line, std::size_t column) {
    m_Record.line = line;
    m_Record.column = column;
    m_Placed = true;
    return *this;
  }
  Finding& Detail(std::string v) { return Set(m_Record.detail, std::move(v)); }
  // A finding about a file other than the master program (an output file, say): it
  // names that file and has no line.
  Finding& File(std::string path) {
    m_File = true;
    return Set(m_Record.file, std::move(path));
  }

  const Diagnostic& Record() const { return m_Record; }

 private:
  friend class Diagnostics;
  Finding& Set(std::string& field, std::string value) {
    field = std::move(value);
    return *this;
  }
  Diagnostic m_Record;
  pugi::xml_node m_Node;
  std::size_t m_Index = 0;
  bool m_Placed = false;  // line and column of m_Record are set already
  bool m_File = false;
};

class Diagnostics {
 public:
  // ---- What is written ----
  int32_t Level() const { return m_Level; }
  void SetLevel(int32_t level) { m_Level = level; }
  // Whether an entry of `level` is written: not above the chosen level (a signed
  // comparison, so a negative level writes nothing at all).
  bool Writes(int32_t level) const { return level <= m_Level; }
  bool WarningsAsErrors() const { return m_WarningsAsErrors; }
  void SetWarningsAsErrors(bool on) { m_WarningsAsErrors = on; }
  // Whether a reported warning (Report) would leave an entry: under warnings-as-
  // errors it is an error then, and errors are written at more levels.
  bool WritesReport() const { return Writes(m_WarningsAsErrors ? LEVEL_ERROR : LEVEL_WARNING); }

  // ---- Writing ----
  // One entry of the log at `level`: prefix, text, optional " (file:line)", CRLF.
  // Answers `errorResult` for a written error, S_OK otherwise. Errors and warnings
  // that are written are kept as records too; `finding` gives their code and subject.
  HRESULT Write(int32_t level, const std::string& text, HRESULT errorResult = S_OK, const char* sourceFile = nullptr,
                int32_t sourceLine = 0);
  HRESULT Write(int32_t level, const Finding& finding, HRESULT errorResult = S_OK);
  // Keeps `finding` as a record of `severity` without writing a line: the reason a
  // pass gives for refusing, which the log does not show (the driver's line for the
  // pass stands for it there). Kept when an entry of that severity would be written.
  void Keep(Severity severity, const Finding& finding);
  // `finding` with its place looked up now, for a node a pass is about to move or
  // remove; the record keeps that place.
  Finding Placed(Finding finding) const;
  // The compile's closing line: written at every level, counted nowhere, no record.
  void Summary(const std::string& text);
  // Empties the text, the records and the warning count (the host's ClearLog).
  void Clear();
  // Makes room for `extra` more bytes of text beforehand, so that appending them
  // later cannot fail for memory.
  void Reserve(std::size_t extra);

  // ---- Reading ----
  const std::string& Text() const { return m_Text; }
  int32_t WarningCount() const { return m_WarningCount; }
  // The errors written since the last Clear (reasons that only Keep kept are none).
  int32_t ErrorCount() const { return m_ErrorCount; }
  // Whether the last entry written is the compile's closing line (Summary).
  bool EndsWithSummary() const { return m_EndsWithSummary; }
  // The log as a terminal shows it: a warning of one line given more than once is
  // shown once, where it first stands, with how many times it was given and the
  // phases (up to three) that the warning records of its text name. Every other
  // entry is as in Text().
  std::string TerminalText() const;
  // The written errors and warnings since the last Clear, in log order, and the
  // reasons kept beside them (Keep).
  const std::vector<Diagnostic>& Records() const { return m_Records; }
  // Whether record `i` has an entry of the log (it is no reason that only Keep kept).
  bool Written(std::size_t i) const { return i < m_Written.size() && m_Written[i]; }
  // The message of the last error written, or empty.
  std::string LastError() const;

  // ---- Places ----
  // The master program whose nodes the findings are about, as the host named it, and
  // where its nodes stood in its text (null: no places, only the file's name).
  void SetSource(std::string file, std::shared_ptr<const SourceLines> lines) {
    m_SourceFile = std::move(file);
    m_SourceLines = std::move(lines);
  }
  const std::shared_ptr<const SourceLines>& SourceIndex() const { return m_SourceLines; }

 private:
  Diagnostic Resolve(const Finding* finding, const std::string& text, Severity severity) const;
  HRESULT Append(int32_t level, const std::string& text, const char* sourceFile, int32_t sourceLine,
                 const Finding* finding, HRESULT errorResult);

  // Where a written warning of one line stands in m_Text (its whole entry, prefix and
  // line end included): the entries a terminal may fold.
  struct WarningLine {
    std::size_t at;
    std::size_t size;
  };

  std::string m_Text;
  std::vector<Diagnostic> m_Records;
  std::vector<bool> m_Written;  // one per record
  std::vector<WarningLine> m_WarningLines;
  int32_t m_Level = LEVEL_ERROR;
  int32_t m_WarningCount = 0;
  int32_t m_ErrorCount = 0;
  bool m_EndsWithSummary = false;
  bool m_WarningsAsErrors = false;
  std::string m_SourceFile;
  std::shared_ptr<const SourceLines> m_SourceLines;
};

}  // namespace qel
