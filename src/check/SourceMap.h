// Where a byte of a text lies as a line and a column. The table of line starts is
// built once, so each position costs a binary search plus the length of its line.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace qel::check {

struct SourcePosition {
  std::size_t line = 1;    // from 1
  std::size_t column = 1;  // from 1, in characters (UTF-8 code points)
};

class SourceMap {
 public:
  explicit SourceMap(std::string_view text);
  // The position of byte `offset`; an offset past the end gives the end.
  SourcePosition Locate(std::size_t offset) const;

  // The byte of the text at which character `index` of a parsed text value lies,
  // for a value that starts at byte `valueStart`. The parser turns "\r\n" and a lone
  // "\r" into "\n", so a value and its bytes differ after each such line end; the
  // cursor walks both in step and only moves forward, so the names of one value are
  // found in one pass when they are asked for in order.
  class ValueCursor {
   public:
    ValueCursor(std::string_view text, std::size_t valueStart) : m_Text(text), m_Byte(valueStart) {}
    std::size_t ByteOf(std::size_t index);

   private:
    std::string_view m_Text;
    std::size_t m_Byte;
    std::size_t m_Index = 0;
  };
  ValueCursor Cursor(std::size_t valueStart) const { return ValueCursor(m_Text, valueStart); }

 private:
  std::string_view m_Text;
  std::vector<std::size_t> m_LineStarts;
};

}  // namespace qel::check
