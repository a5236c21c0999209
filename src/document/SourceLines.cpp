#include "document/SourceLines.h"

#include <algorithm>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The steps taken at every line end are inlined into the loops that find them, so
// that what they keep stays in registers.
#if defined(__GNUC__)
#define QEL_INLINED __attribute__((always_inline))
#else
#define QEL_INLINED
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

void SourceLines::LineTable::Build(const char* text, std::size_t size) {
  // A master has a line for every few dozen bytes, a million lines in 34 MB: each line
  // end costs a handful of instructions on values held in registers, with the lengths
  // written through a pointer into room made ahead (grown should the guess be short).
  std::vector<std::uint8_t> room(size / 24 + 64);
  std::uint8_t* out = room.data();
  std::uint8_t* outEnd = out + room.size();
  std::uint32_t last = 0;    // where the current line starts
  std::size_t count = 1;     // lines begun: the first starts at 0
  std::uint32_t longs = 0;   // entries of `longLengths`
  marks.push_back(Mark{0, 0});
  // Room for the lengths of 32 more lines, which is the most a block of 32 bytes ends.
  auto makeRoom = [&]() QEL_INLINED {
    if (outEnd - out >= 32) return;
    const std::size_t written = static_cast<std::size_t>(out - room.data());
    room.resize(room.size() * 2 + 32);
    out = room.data() + written;
    outEnd = room.data() + room.size();
  };
  // The line that began at `last` ends just before `start`.
  auto lineEnds = [&](std::uint32_t start) QEL_INLINED {
    const std::uint32_t length = start - last;
    last = start;
    if (length < kLong) {
      *out++ = static_cast<std::uint8_t>(length);
    } else {
      *out++ = kLong;
      longLengths.push_back(length);
      ++longs;
    }
    if (count % kStride == 0) marks.push_back(Mark{start, longs});
    ++count;
  };
  // The byte at `at` is a carriage return: it ends a line unless a line feed follows,
  // which then ends it.
  auto carriageReturn = [&](std::size_t at) QEL_INLINED {
    if (at + 1 == size || text[at + 1] != '\n') lineEnds(static_cast<std::uint32_t>(at + 1));
  };
  // One pass for both line ends, thirty-two bytes at a time where the machine has the
  // instructions: a line is a few dozen bytes, so a search call per line end would
  // cost more than the search. Most masters hold no carriage return at all, and a block
  // without one has its line feeds taken from the mask alone.
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  for (; i + 32 <= size; i += 32) {
    makeRoom();
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + 16));
    const __m128i lowReturns = _mm_cmpeq_epi8(low, cr), highReturns = _mm_cmpeq_epi8(high, cr);
    std::uint32_t feeds = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(low, lf))) |
                          static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(high, lf))) << 16;
    if (!_mm_movemask_epi8(_mm_or_si128(lowReturns, highReturns))) {
      while (feeds) {
        lineEnds(static_cast<std::uint32_t>(i + static_cast<std::size_t>(__builtin_ctz(feeds)) + 1));
        feeds &= feeds - 1;
      }
      continue;
    }
    // Both kinds in document order.
    const std::uint32_t returns = static_cast<std::uint32_t>(_mm_movemask_epi8(lowReturns)) |
                                  static_cast<std::uint32_t>(_mm_movemask_epi8(highReturns)) << 16;
    std::uint32_t ends = feeds | returns;
    while (ends) {
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(ends));
      if (text[at] == '\n')
        lineEnds(static_cast<std::uint32_t>(at + 1));
      else
        carriageReturn(at);
      ends &= ends - 1;
    }
  }
#endif
  // What is left, byte by byte (all of the text without the vector instructions).
  for (; i < size; ++i) {
    makeRoom();
    if (text[i] == '\n')
      lineEnds(static_cast<std::uint32_t>(i + 1));
    else if (text[i] == '\r')
      carriageReturn(i);
  }
  room.resize(static_cast<std::size_t>(out - room.data()));
  room.shrink_to_fit();
  lengths = std::move(room);
  lineCount = count;
  marks.shrink_to_fit();
  longLengths.shrink_to_fit();
}

std::shared_ptr<SourceLines> SourceLines::Index(const char* text, std::size_t size) {
  if (size >= std::numeric_limits<std::uint32_t>::max()) return nullptr;
  auto lines = std::make_shared<SourceLines>();
  auto owned = std::make_shared<LineTable>();
  owned->Build(text, size);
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
