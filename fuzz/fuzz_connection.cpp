// The connection-line parser against a direct reading of the line format, and the
// endpoint operations: re-pointing keeps every field after the second comma, the
// shared-endpoint tests agree with their definitions and are symmetric.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "model/Connection.h"
#include "model/ZRPart.h"

namespace {

bool Space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string Trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && Space(s[b])) ++b;
  while (e > b && Space(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Leading white space, a sign, the leading digits; saturating at the 32-bit range.
int32_t Integer(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size() && Space(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  long long v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    v = v * 10 + (s[i] - '0');
    if (v > 2147483648LL) v = 2147483648LL;
  }
  if (negative) v = -v;
  if (v > 2147483647LL) v = 2147483647LL;
  return static_cast<int32_t>(v);
}

struct Reference {
  std::string line, wire;
  int32_t a = -1, b = -1;
};

Reference Read(const std::string& raw, const std::string& separator) {
  Reference r;
  r.line = Trim(raw);
  std::vector<std::string> tokens;  // runs of commas separate, leading commas skipped
  std::string current;
  for (char c : r.line) {
    if (c == ',') {
      if (!current.empty()) tokens.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) tokens.push_back(current);
  if (tokens.size() > 0) r.a = Integer(tokens[0]);
  if (tokens.size() > 1) r.b = Integer(tokens[1]);
  std::vector<std::size_t> commas;
  for (std::size_t i = 0; i < r.line.size() && commas.size() < 3; ++i)
    if (r.line[i] == ',') commas.push_back(i);
  if (commas.size() == 3) r.wire = Trim(r.line.substr(commas[1] + 1, commas[2] - commas[1] - 1));
  if (!separator.empty()) {
    std::size_t cut = r.wire.rfind(separator[0]);
    if (cut != std::string::npos && cut > 0) r.wire.erase(cut);
  }
  return r;
}

int32_t Paired(int32_t id) { return (id >= 81920 && id <= 82944 && (id & 1)) ? id - 1 : id; }

}  // namespace

// Layout: a separator byte, four bytes of each of two new ends, then two lines split
// at the first 0 byte.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 9) return 0;
  const std::string separator = data[0] % 4 == 0 ? std::string() : std::string(1, static_cast<char>(data[0]));
  int32_t newA = 0, newB = 0;
  for (int i = 0; i < 4; ++i) newA = static_cast<int32_t>(static_cast<uint32_t>(newA) << 8 | data[1 + i]);
  for (int i = 0; i < 4; ++i) newB = static_cast<int32_t>(static_cast<uint32_t>(newB) << 8 | data[5 + i]);
  std::string rest(reinterpret_cast<const char*>(data) + 9, size - 9);
  std::size_t zero = rest.find('\0');
  const std::string first = rest.substr(0, zero);
  const std::string second = zero == std::string::npos ? std::string() : rest.substr(zero + 1);

  qel::CConnection c, d;
  c.Parse(first, separator);
  d.Parse(second, separator);
  const Reference rc = Read(first, separator);
  qelfuzz::Check(c.m_Line == rc.line, "the line is not the trimmed input", first);
  qelfuzz::Check(c.m_EndA == rc.a && c.m_EndB == rc.b, "the ends are not read as the line says", first);
  qelfuzz::Check(c.GetWire() == rc.wire, "the wire name is not the third field", first);

  // Re-pointing: the new ends, then the old line from its second comma on.
  const std::string oldLine = c.m_Line;
  const std::string oldWire = c.m_Wire;
  c.SetEnds(newA, newB);
  char ends[32];
  std::snprintf(ends, sizeof ends, "%d,%d", static_cast<int>(newA), static_cast<int>(newB));
  std::size_t comma1 = oldLine.find(',');
  std::size_t comma2 = comma1 == std::string::npos ? std::string::npos : oldLine.find(',', comma1 + 1);
  const std::string expectedLine = ends + (comma2 == std::string::npos ? std::string() : oldLine.substr(comma2));
  qelfuzz::Check(c.m_Line == expectedLine, "SetEnds did not keep the fields after the second comma", oldLine);
  qelfuzz::Check(c.m_EndA == newA && c.m_EndB == newB && c.m_Wire == oldWire, "SetEnds changed the wrong fields");
  // A re-pointed line reads back with its new ends (its rest starts with a comma).
  qel::CConnection reread;
  reread.Parse(c.m_Line, separator);
  qelfuzz::Check(reread.m_EndA == newA && reread.m_EndB == newB, "a re-pointed line does not read back", c.m_Line);

  // Floated fixtures: each name at most once, between blanks.
  const std::string fixture = d.GetWire();
  c.AddFloatedFixture(fixture);
  const std::string once = c.m_FloatedFixtures;
  c.AddFloatedFixture(fixture);
  qelfuzz::Check(c.m_FloatedFixtures == once && c.HasFloatedFixture(fixture), "a floated fixture was added twice");

  // Shared endpoints.
  const bool shares = c.SharesEndpoint(d);
  qelfuzz::Check(shares == d.SharesEndpoint(c), "SharesEndpoint is not symmetric");
  const int32_t a = Paired(c.m_EndA), b = Paired(c.m_EndB), oa = Paired(d.m_EndA), ob = Paired(d.m_EndB);
  qelfuzz::Check(shares == (a == oa || b == ob || b == oa || a == ob), "SharesEndpoint disagrees with pairing");
  qel::CPartRegistry registry;
  std::string fixtureName, pinName;
  const bool common = c.FindCommonEndpoint(d, registry, fixtureName, pinName);
  qelfuzz::Check(common == (c.m_EndA == d.m_EndA || c.m_EndB == d.m_EndB || c.m_EndB == d.m_EndA ||
                            c.m_EndA == d.m_EndB),
                 "FindCommonEndpoint disagrees with the raw ids");
  qelfuzz::Check(fixtureName.empty() && pinName.empty(), "names reported without any registered pin");
  if (common) qelfuzz::Check(shares, "a raw common end is not a shared endpoint");
  return 0;
}
