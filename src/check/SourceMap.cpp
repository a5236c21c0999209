/*
 * Records where lines begin, then finds an offset's line by binary search and counts its column
 * from that line's start.
 */
#include "check/SourceMap.h"

#include <algorithm>

namespace qel::check {

SourceMap::SourceMap(std::string_view text) : m_Text(text) {
  m_LineStarts.push_back(0);
  // A line ends with "\n", "\r\n" or a lone "\r", as an XML reader counts them.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      m_LineStarts.push_back(i + 1);
    } else if (text[i] == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      m_LineStarts.push_back(i + 1);
    }
  }
}

SourcePosition SourceMap::Locate(std::size_t offset) const {
  offset = std::min(offset, m_Text.size());
  auto after = std::upper_bound(m_LineStarts.begin(), m_LineStarts.end(), offset);
  const std::size_t line = static_cast<std::size_t>(after - m_LineStarts.begin());
  SourcePosition position;
  position.line = line;
  for (std::size_t i = m_LineStarts[line - 1]; i < offset; ++i)
    if ((static_cast<unsigned char>(m_Text[i]) & 0xC0) != 0x80) ++position.column;
  return position;
}

std::size_t SourceMap::ValueCursor::ByteOf(std::size_t index) {
  while (m_Index < index && m_Byte < m_Text.size()) {
    // "\r\n" is one index: in "a\r\nb" from byte 10, index 2 is byte 13.
    if (m_Text[m_Byte] == '\r' && m_Byte + 1 < m_Text.size() && m_Text[m_Byte + 1] == '\n') ++m_Byte;
    ++m_Byte;
    ++m_Index;
  }
  return m_Byte;
}

}  // namespace qel::check
