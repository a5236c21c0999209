#include "document/SourceLines.h"

#include <algorithm>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qel {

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
  table.Append(0);
  // The byte at `at` is a line feed or a carriage return; it ends a line unless it is
  // the carriage return of a pair.
  auto lineEnd = [&](std::size_t at) {
    if (text[at] == '\n' || at + 1 == size || text[at + 1] != '\n') table.Append(static_cast<std::uint32_t>(at + 1));
  };
  // One pass for both line ends, sixteen bytes at a time where the machine has the
  // instructions: a line is a few dozen bytes, so a search call per line end would
  // cost more than the search.
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  for (; i + 16 <= size; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, lf), _mm_cmpeq_epi8(bytes, cr))));
    while (mask) {
      lineEnd(i + static_cast<std::size_t>(__builtin_ctz(mask)));
      mask &= mask - 1;
    }
  }
#endif
  for (; i < size; ++i)
    if (text[i] == '\n' || text[i] == '\r') lineEnd(i);
  table.marks.shrink_to_fit();
  table.lengths.shrink_to_fit();
  table.longLengths.shrink_to_fit();
  lines->m_Starts = std::move(owned);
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
  if (!node || node.type() == pugi::node_document) return NodePosition();
  const std::ptrdiff_t offset = node.offset_debug();
  return offset >= 0 ? Within(node, AtOffset(node, offset), index) : NodePosition();
}

}  // namespace qel
