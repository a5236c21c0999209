// One connection line: "endA,endB,wire[,further fields...]".
#include "model/Connection.h"

#include <cinttypes>
#include <cstdio>
#include <limits>
#include <string_view>
#include <vector>

#include "document/TextFormat.h"
#include "model/ZRPart.h"

namespace qel {

namespace {

std::string_view TrimmedView(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && text::IsWhiteSpace(text[begin])) ++begin;
  while (end > begin && text::IsWhiteSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// The third comma-separated field, exact comma positions (an empty field counts),
// trimmed; empty when the line has fewer than three commas.
std::string_view WireFieldOf(std::string_view line) {
  const std::size_t first = line.find(',');
  if (first == std::string_view::npos) return {};
  const std::size_t second = line.find(',', first + 1);
  if (second == std::string_view::npos) return {};
  const std::size_t third = line.find(',', second + 1);
  if (third == std::string_view::npos) return {};
  return TrimmedView(line.substr(second + 1, third - second - 1));
}

// The next field of the ends: a run of commas separates two fields, and commas before
// the first field are skipped. False, with `pos` at the end, when none is left. A
// loop by hand: the library's search for the first character that is no comma
// compares each character through a search of a one-character set.
bool NextEndField(std::string_view line, std::size_t& pos, std::string_view& field) {
  const std::size_t size = line.size();
  while (pos < size && line[pos] == ',') ++pos;
  if (pos >= size) return false;
  std::size_t end = pos;
  while (end < size && line[end] != ',') ++end;
  field = line.substr(pos, end - pos);
  pos = end;
  return true;
}

// An end field as text::ReadDecimal reads it. Most are a few plain digits, which
// cannot reach the 32-bit limit in nine: those are added up straight; any other field
// (a sign, blanks, more digits, other characters) is read by ReadDecimal itself.
int32_t EndOf(std::string_view field) {
  const std::size_t size = field.size();
  if (size == 0 || size > 9) return text::ReadDecimal(field);
  int32_t value = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const unsigned digit = static_cast<unsigned char>(field[i]) - static_cast<unsigned>('0');
    if (digit > 9) return text::ReadDecimal(field);
    value = value * 10 + static_cast<int32_t>(digit);
  }
  return value;
}

}  // namespace

ConnectionFields CConnection::ReadFields(std::string_view line, const std::string& separator) {
  ConnectionFields fields;
  fields.line = TrimmedView(line);
  const std::string_view text = fields.line;
  const std::size_t size = text.size();
  // The first three commas, in one loop: a line is a few dozen bytes, and the ends and
  // the wire field are all cut at them.
  std::size_t comma[3] = {std::string_view::npos, std::string_view::npos, std::string_view::npos};
  std::size_t found = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (text[i] != ',') continue;
    comma[found++] = i;
    if (found == 3) break;
  }
  // The ends as they mostly stand, each the field before its comma with no comma run
  // around them; any other line has its ends read field by field.
  if (found >= 1 && comma[0] > 0 && (found >= 2 ? comma[1] > comma[0] + 1 : comma[0] + 1 < size)) {
    const std::size_t endB = found >= 2 ? comma[1] : size;
    fields.endA = EndOf(text.substr(0, comma[0]));
    fields.endB = EndOf(text.substr(comma[0] + 1, endB - comma[0] - 1));
  } else {
    std::size_t pos = 0;
    std::string_view field;
    fields.endA = NextEndField(text, pos, field) ? text::ReadDecimal(field) : -1;
    fields.endB = NextEndField(text, pos, field) ? text::ReadDecimal(field) : -1;
  }
  // The third field by exact comma positions, as WireFieldOf cuts it.
  if (found == 3) fields.written = TrimmedView(text.substr(comma[1] + 1, comma[2] - comma[1] - 1));
  fields.wire = fields.written;
  if (!separator.empty()) {
    const std::size_t cut = fields.wire.rfind(separator[0]);
    if (cut != std::string_view::npos && cut > 0) fields.wire = fields.wire.substr(0, cut);
  }
  return fields;
}

void CConnection::Parse(std::string_view line, const std::string& separator) {
  // One line per wire of every phase passes here, so nothing is built but the three
  // strings the connection keeps.
  m_Line.assign(TrimmedView(line));
  const ConnectionFields fields = ReadFields(m_Line, separator);
  m_EndA = fields.endA;
  m_EndB = fields.endB;
  m_Wire.assign(fields.wire);
}

std::string CConnection::ReadWireField() const { return std::string(WireFieldOf(m_Line)); }

void CConnection::SetEnds(int32_t a, int32_t b) {
  m_EndA = a;
  m_EndB = b;
  char ends[32];
  std::snprintf(ends, sizeof ends, "%" PRId32 ",%" PRId32, a, b);
  // Every field after the second one is carried along unchanged. A line with fewer
  // than two commas holds nothing beyond its two end fields, so it becomes the two
  // new ends alone ("5" becomes "5,95"): only the ends being replaced are dropped.
  const std::size_t first = m_Line.find(',');
  const std::size_t second = first == std::string::npos ? std::string::npos : m_Line.find(',', first + 1);
  std::string rest = second == std::string::npos ? std::string() : m_Line.substr(second);
  m_Line = ends + rest;
}

bool CConnection::HasFloatedFixture(const std::string& name) const {
  return m_FloatedFixtures.find(" " + name + " ") != std::string::npos;
}

void CConnection::AddFloatedFixture(const std::string& name) {
  if (!HasFloatedFixture(name)) m_FloatedFixtures += " " + name + " ";
}

int32_t CConnection::NormalizeEndpoint(int32_t id) {
  // Ids 0x14000 to 0x14400 come in even-odd pairs that name one end point.
  if (id >= 81920 && id <= 82944 && (id & 1) != 0) return id - 1;
  return id;
}

bool CConnection::SharesEndpoint(const CConnection& other) const {
  const int32_t a = NormalizeEndpoint(m_EndA), b = NormalizeEndpoint(m_EndB);
  const int32_t oa = NormalizeEndpoint(other.m_EndA), ob = NormalizeEndpoint(other.m_EndB);
  return a == oa || b == ob || b == oa || a == ob;
}

bool CConnection::FindCommonEndpoint(const CConnection& other, const CPartRegistry& registry,
                                     std::string& fixtureName, std::string& pinName) const {
  int32_t reported;
  if (m_EndA == other.m_EndB)
    reported = m_EndA;
  else if (m_EndB == other.m_EndB || m_EndB == other.m_EndA)
    reported = m_EndB;
  else if (m_EndA == other.m_EndA)
    reported = m_EndA;
  else
    return false;
  if (const CZRPart* pin = registry.LookupPart(reported)) {
    if (const CZRPart* fixture = pin->GetParent()) {
      fixtureName = fixture->GetName();
      pinName = pin->GetName();
    }
  }
  return true;
}

}  // namespace qel
