// The writers of a compile's report, one per format, and the text helpers they share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/Explanation.h"

namespace qel::report {

void WriteJson(const Explanation& explanation, std::string& out);
void WriteText(const Explanation& explanation, std::string& out);
void WriteHtml(const Explanation& explanation, std::string& out);

std::string ResultText(int32_t result);  // "0x%08X"

// A JSON string literal of `text` (UTF-8 passed through; control bytes escaped).
void AppendJsonString(std::string& out, const std::string& text);
// Text made safe inside HTML elements and double-quoted attribute values.
void AppendHtmlEscaped(std::string& out, const std::string& text);

// Rows of text cells laid out in columns as wide as their widest cell, each row
// indented by two blanks; the last column is not padded.
class TextTable {
 public:
  explicit TextTable(std::vector<std::string> header) { m_Rows.push_back(std::move(header)); }
  void Add(std::vector<std::string> row) { m_Rows.push_back(std::move(row)); }
  bool Empty() const { return m_Rows.size() == 1; }
  void Write(std::string& out) const;

 private:
  std::vector<std::vector<std::string>> m_Rows;
};

// One-line summary of a cell's links: "OnAbort->7 Flow->4".
std::string LinksText(const ExplainedCell& cell);

}  // namespace qel::report
