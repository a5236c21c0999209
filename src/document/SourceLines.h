// Where a node of a loaded document stood in the text it was parsed from, as a line
// and a column, so a diagnostic about the node can name its place.
//
// The parser works in place and rewrites the text as it goes (line ends, entities,
// terminators), so the line starts are taken from the text before the parse; the
// node's own offset (the parser keeps it for every node it read) is then counted
// into them. A node a pass made has no offset and no place. Nothing here changes once
// indexed, so any number of threads may locate at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <pugixml.hpp>

namespace qel {

struct NodePosition {
  std::size_t line = 0;    // from 1; 0: no place known
  std::size_t column = 0;  // from 1, in characters (UTF-8 code points)
};

class SourceLines {
 public:
  // The line starts of `size` bytes of UTF-8 at `text`; a line ends at "\r\n", "\r"
  // or "\n", as the parse errors count them. Null for a text too long to index
  // (offsets past 4 GiB), which then has no places.
  static std::shared_ptr<SourceLines> Index(const char* text, std::size_t size);

  // The place of `node`: from its own offset in the parsed text (a copy parsed again
  // from the same text has them too). Line 0 for a node without one (one a pass made,
  // or the document itself).
  // With `index`: the place of byte `index` of the node's text (its value), whose
  // line ends the parser has made single line feeds.
  NodePosition Locate(const pugi::xml_node& node, std::size_t index = 0) const;

 private:
  NodePosition AtOffset(const pugi::xml_node& node, std::ptrdiff_t offset) const;
  static NodePosition Within(const pugi::xml_node& node, NodePosition start, std::size_t index);

  // Where each line starts. A master has a line for every few dozen bytes, so a table
  // of every line's offset would hold a tenth of the text again for the whole compile:
  // the table keeps each line's length in a byte (longer lines in a list of their
  // own) and the full offset of every 64th line only.
  struct LineTable {
    static constexpr std::size_t kStride = 64;   // lines between two full offsets
    static constexpr std::uint8_t kLong = 0xFF;  // the length lies in `longLengths`
    struct Mark {
      std::uint32_t start;      // offset of line kStride * n (counted from 0)
      std::uint32_t longIndex;  // entries of `longLengths` before that line
    };
    std::vector<Mark> marks;
    std::vector<std::uint8_t> lengths;         // every line's bytes, its end included, but the last's
    std::vector<std::uint32_t> longLengths;    // those of kLong or more, in line order
    std::size_t lineCount = 0;

    // Indexes every line end of `size` bytes at `text`, into an empty table.
    void Build(const char* text, std::size_t size);
    // The line (from 0) holding byte `at`, and its first byte.
    void Find(std::uint32_t at, std::size_t& line, std::uint32_t& start) const;
  };
  std::shared_ptr<const LineTable> m_Starts;
};

}  // namespace qel
