#include "document/SourceLines.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace qel {

void SourceLines::LineTable::Append(std::uint32_t start) {
  if (lineCount > 0) {
    // The previous line ends where this one starts; its own start is the mark's plus
    // the lengths since, so only the last start needs keeping.
    const std::uint32_t length = start - m_Last;
    if (length < kLong) {
      lengths.push_back(static_cast<std::uint8_t>(length));
    } else {
      lengths.push_back(kLong);
      longLengths.push_back(length);
    }
  }
  if (lineCount % kStride == 0) marks.push_back(Mark{start, static_cast<std::uint32_t>(longLengths.size())});
  m_Last = start;
  ++lineCount;
}

void SourceLines::LineTable::Find(std::uint32_t at, std::size_t& line, std::uint32_t& start) const {
  // The last mark at or before `at`, then line by line from there.
  auto mark = std::upper_bound(marks.begin(), marks.end(), at,
                               [](std::uint32_t offset, const Mark& m) { return offset < m.start; });
  --mark;  // the first mark is line 0 at offset 0
  line = static_cast<std::size_t>(mark - marks.begin()) * kStride;
  start = mark->start;
  std::size_t longIndex = mark->longIndex;
  while (line + 1 < lineCount) {
    const std::uint8_t length = lengths[line];
    const std::uint32_t next = start + (length == kLong ? longLengths[longIndex] : length);
    if (next > at) break;
    if (length == kLong) ++longIndex;
    start = next;
    ++line;
  }
}

std::shared_ptr<SourceLines> SourceLines::Index(const char* text, std::size_t size) {
  if (size >= std::numeric_limits<std::uint32_t>::max()) return nullptr;
  auto lines = std::make_shared<SourceLines>();
  auto owned = std::make_shared<LineTable>();
  LineTable& table = *owned;
  // The rare lone carriage return is looked for only when the text holds one at all.
  std::vector<std::uint32_t> lone;
  const char* end = text + size;
  for (const char* p = text; p < end;) {
    const char* cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(end - p)));
    if (!cr) break;
    if (cr + 1 == end || cr[1] != '\n') lone.push_back(static_cast<std::uint32_t>(cr + 1 - text));
    p = cr + 1;
  }
  // memchr finds the line feeds at memory speed; the lone carriage returns' lines are
  // merged in as the line feeds pass them.
  auto nextLone = lone.begin();
  table.Append(0);
  for (const char* p = text; p < end;) {
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    if (!lf) break;
    const auto start = static_cast<std::uint32_t>(lf + 1 - text);
    for (; nextLone != lone.end() && *nextLone < start; ++nextLone) table.Append(*nextLone);
    table.Append(start);
    p = lf + 1;
  }
  for (; nextLone != lone.end(); ++nextLone) table.Append(*nextLone);
  table.marks.shrink_to_fit();
  table.lengths.shrink_to_fit();
  table.longLengths.shrink_to_fit();
  lines->m_Starts = std::move(owned);
  return lines;
}

std::shared_ptr<const SourceLines> SourceLines::ForCopiesOf(std::shared_ptr<const pugi::xml_document> original) const {
  auto lines = std::make_shared<SourceLines>();
  lines->m_Starts = m_Starts;
  lines->m_Original = std::move(original);
  return lines;
}

NodePosition SourceLines::AtOffset(const pugi::xml_node& node, std::ptrdiff_t offset) const {
  // The text of the document this node was parsed from: its name (or value) lies
  // `offset` bytes into it. An element is placed at its '<', one byte before its name.
  const bool named = node.type() == pugi::node_element || node.type() == pugi::node_declaration ||
                     node.type() == pugi::node_pi;
  const char* base = (named ? node.name() : node.value()) - offset;
  if (named && offset > 0) --offset;
  const auto at = static_cast<std::uint32_t>(offset);
  std::size_t line = 0;
  std::uint32_t lineStart = 0;
  m_Starts->Find(at, line, lineStart);
  NodePosition position;
  position.line = line + 1;
  // Columns count characters: every byte but a UTF-8 continuation byte starts one.
  // The bytes before the node on its line are mostly the indentation, which the
  // parse leaves as it was.
  std::size_t column = 1;
  for (std::uint32_t i = lineStart; i < at; ++i)
    if ((static_cast<unsigned char>(base[i]) & 0xC0) != 0x80) ++column;
  position.column = column;
  return position;
}

NodePosition SourceLines::Within(const pugi::xml_node& node, NodePosition start, std::size_t index) {
  if (!index || !start.line) return start;
  const char* value = node.value();
  const std::size_t length = std::strlen(value);
  if (index > length) index = length;
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < index; ++i) {
    if (value[i] != '\n') continue;
    ++start.line;
    lineStart = i + 1;
    start.column = 1;
  }
  for (std::size_t i = lineStart; i < index; ++i)
    if ((static_cast<unsigned char>(value[i]) & 0xC0) != 0x80) ++start.column;
  return start;
}

NodePosition SourceLines::Locate(const pugi::xml_node& node, std::size_t index) const {
  if (!node) return NodePosition();
  const std::ptrdiff_t offset = node.offset_debug();
  if (offset >= 0 && node.type() != pugi::node_document) return Within(node, AtOffset(node, offset), index);
  if (!m_Original || offset >= 0) return NodePosition();

  // Child positions from the document down to the node, found again in the original.
  std::vector<std::size_t> path;
  for (pugi::xml_node n = node; n.parent(); n = n.parent()) {
    std::size_t index = 0;
    for (pugi::xml_node s = n.previous_sibling(); s; s = s.previous_sibling()) ++index;
    path.push_back(index);
  }
  pugi::xml_node found = *m_Original;
  for (auto step = path.rbegin(); step != path.rend() && found; ++step) {
    pugi::xml_node child = found.first_child();
    for (std::size_t i = 0; i < *step && child; ++i) child = child.next_sibling();
    found = child;
  }
  if (!found || found.type() != node.type() || std::strcmp(found.name(), node.name()) != 0) return NodePosition();
  const std::ptrdiff_t originalOffset = found.offset_debug();
  return originalOffset >= 0 ? Within(found, AtOffset(found, originalOffset), index) : NodePosition();
}

}  // namespace qel
