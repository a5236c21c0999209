#include "check/SourceMap.h"

#include <algorithm>
#include <cstdint>

#include <pugixml.hpp>

namespace qel::check {

namespace {

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::string ParserText(std::string_view raw, int encoding) {
  const auto* b = reinterpret_cast<const unsigned char*>(raw.data());
  const std::size_t n = raw.size();
  std::string out;
  switch (static_cast<pugi::xml_encoding>(encoding)) {
    case pugi::encoding_latin1:
      out.reserve(n + n / 8);
      for (std::size_t i = 0; i < n; ++i) AppendUtf8(out, b[i]);
      return out;
    case pugi::encoding_utf16_le:
    case pugi::encoding_utf16_be: {
      const bool le = encoding == pugi::encoding_utf16_le;
      out.reserve(n);
      for (std::size_t i = 0; i + 1 < n; i += 2) {
        uint32_t unit = le ? (b[i] | (b[i + 1] << 8)) : ((b[i] << 8) | b[i + 1]);
        if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < n) {
          uint32_t low = le ? (b[i + 2] | (b[i + 3] << 8)) : ((b[i + 2] << 8) | b[i + 3]);
          if (low >= 0xDC00 && low < 0xE000) {
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
          }
        }
        AppendUtf8(out, unit);
      }
      return out;
    }
    case pugi::encoding_utf32_le:
    case pugi::encoding_utf32_be: {
      const bool le = encoding == pugi::encoding_utf32_le;
      out.reserve(n / 2);
      for (std::size_t i = 0; i + 3 < n; i += 4)
        AppendUtf8(out, le ? (b[i] | (b[i + 1] << 8) | (b[i + 2] << 16) | (static_cast<uint32_t>(b[i + 3]) << 24))
                           : ((static_cast<uint32_t>(b[i]) << 24) | (b[i + 1] << 16) | (b[i + 2] << 8) | b[i + 3]));
      return out;
    }
    default:
      return std::string(raw);
  }
}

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
    if (m_Text[m_Byte] == '\r' && m_Byte + 1 < m_Text.size() && m_Text[m_Byte + 1] == '\n') ++m_Byte;
    ++m_Byte;
    ++m_Index;
  }
  return m_Byte;
}

}  // namespace qel::check
