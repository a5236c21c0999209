// The writers of a compile's report, one per format, and the text helpers they share.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "model/Explanation.h"

namespace qel::report {

// Given to a writer that streams: takes (and empties) what the writer has written so
// far; called between the items of long lists, whenever a good piece has gathered.
using JsonFlush = std::function<void(std::string& written)>;

void WriteJson(const Explanation& explanation, std::string& out, const JsonFlush& flush = JsonFlush());
void WriteText(const Explanation& explanation, std::string& out);
// The page, written to `out` as it is made.
void WriteHtml(const Explanation& explanation, std::ostream& out);

std::string ResultText(int32_t result);  // "0x%08X"

// A JSON string literal of `text` (UTF-8 passed through; control bytes escaped).
void AppendJsonString(std::string& out, const std::string& text);
// Text made safe inside HTML elements and double-quoted attribute values.
void AppendHtmlEscaped(std::string& out, const std::string& text);

// One JSON object written straight into `out`: members in the order they are added,
// closed when it goes out of scope.
class JsonObject {
 public:
  explicit JsonObject(std::string& out) : m_Out(out) { m_Out += '{'; }
  // Closing may need memory as any append does, and fails as it does; but not while
  // an exception passes through, which throws the text away anyway (a second one
  // would end the process).
  ~JsonObject() noexcept(false) {
    if (std::uncaught_exceptions() == m_Exceptions) m_Out += '}';
  }
  JsonObject(const JsonObject&) = delete;
  JsonObject& operator=(const JsonObject&) = delete;

  std::string& Key(const char* name) {
    if (m_Any) m_Out += ',';
    m_Any = true;
    AppendJsonString(m_Out, name);
    m_Out += ':';
    return m_Out;
  }
  void String(const char* name, const std::string& value) { AppendJsonString(Key(name), value); }
  // Empty text stands for "none".
  void StringOrNull(const char* name, const std::string& value) {
    if (value.empty()) Key(name) += "null";
    else String(name, value);
  }
  // Lists written into this object hand what gathered to `flush` as they go.
  void Flush(const JsonFlush& flush) { m_Flush = flush ? &flush : nullptr; }
  const JsonFlush* Flusher() const { return m_Flush; }
  void Bool(const char* name, bool value) { Key(name) += value ? "true" : "false"; }
  void Number(const char* name, int64_t value) { Key(name) += std::to_string(value); }
  void Strings(const char* name, const std::vector<std::string>& values) {
    std::string& out = Key(name);
    out += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i) out += ',';
      AppendJsonString(out, values[i]);
    }
    out += ']';
  }

 private:
  std::string& m_Out;
  bool m_Any = false;
  const JsonFlush* m_Flush = nullptr;
  int m_Exceptions = std::uncaught_exceptions();
};

// Pieces this big go to a streaming writer's flush.
constexpr std::size_t kFlushSize = 1 << 16;

// Writes `items` as a JSON array, one object per item.
template <class Items, class Fill>
void JsonArray(JsonObject& parent, const char* name, const Items& items, Fill fill) {
  std::string& out = parent.Key(name);
  out += "[\n";
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ",\n";
    first = false;
    {
      JsonObject object(out);
      fill(object, item);
    }
    if (parent.Flusher() && out.size() >= kFlushSize) (*parent.Flusher())(out);
  }
  out += "\n]";
}

// Rows of text cells laid out in columns as wide as their widest cell, each row
// indented by two blanks; the last column is not padded.
class TextTable {
 public:
  explicit TextTable(std::vector<std::string> header) { m_Rows.push_back(std::move(header)); }
  // Each cell as one line (qel::LineText): a name cannot break a row.
  void Add(std::vector<std::string> row);
  bool Empty() const { return m_Rows.size() == 1; }
  void Write(std::string& out) const;

 private:
  std::vector<std::vector<std::string>> m_Rows;
};

// One-line summary of a cell's links: "OnAbort->7 Flow->4".
std::string LinksText(const ExplainedCell& cell);

}  // namespace qel::report
