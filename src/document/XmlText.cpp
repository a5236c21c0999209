/*
 * Turns arbitrary bytes into text that XML comments and single log lines can carry. One decoder
 * judges a sequence at a time, and both the validity check and the repair step through the input
 * with it. CommentSafeText and LineText repair their input first, so their own byte tests can rely
 * on complete, well-formed characters. No state is kept between calls.
 */
#include "document/XmlText.h"

#include <cstdio>

#include "qel/Text.h"

namespace qel {

namespace {

// The length of the well-formed UTF-8 sequence at `p` (at most `n` bytes
// available), or 0 when none begins there; `bad` then receives how many bytes make
// up the maximal part that could have begun one (at least 1).
std::size_t SequenceLength(const unsigned char* p, std::size_t n, std::size_t& bad) {
  // Reads p[0] unconditionally, so `n` must be at least 1; the callers' loop conditions see to
  // that.
  const unsigned char b = p[0];
  bad = 1;
  if (b < 0x80) return 1;
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  // C0 and C1 could begin only overlong forms, so they fall through to 0. The raised `low` after
  // E0 and F0 shuts out overlong forms too.
  if (b >= 0xC2 && b <= 0xDF) length = 2;
  else if (b == 0xE0) { length = 3; low = 0xA0; }
  else if (b >= 0xE1 && b <= 0xEC) length = 3;
  else if (b == 0xED) { length = 3; high = 0x9F; }  // no surrogates
  else if (b >= 0xEE && b <= 0xEF) length = 3;
  else if (b == 0xF0) { length = 4; low = 0x90; }
  else if (b >= 0xF1 && b <= 0xF3) length = 4;
  else if (b == 0xF4) { length = 4; high = 0x8F; }  // nothing above U+10FFFF
  else return 0;
  for (std::size_t i = 1; i < length; ++i) {
    // Input that ends inside a sequence is ill-formed, and `bad` already covers the bytes present:
    // a final E2 82 gives 2, hence a single U+FFFD.
    if (i >= n) return 0;
    const unsigned char lo = i == 1 ? low : 0x80, hi = i == 1 ? high : 0xBF;
    if (p[i] < lo || p[i] > hi) return 0;
    // Grows only after byte i is accepted. E2 82 41 ends with 2, so the 41 is decoded afresh as
    // 'A'; ED A0 80 stops at 1, and its three bytes become three U+FFFD.
    bad = i + 1;
  }
  return length;
}

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

bool IsValidUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t bad = 0;
  for (std::size_t i = 0; i < n;) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = SequenceLength(p + i, n - i, bad);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string ToValidUtf8(std::string_view text) {
  if (IsValidUtf8(text)) return std::string(text);
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::string out;
  out.reserve(n + 8);
  for (std::size_t i = 0; i < n;) {
    std::size_t bad = 0;
    std::size_t length = SequenceLength(p + i, n - i, bad);
    if (length == 0) {
      out += kReplacement;
      // `bad` is at least 1, so the loop moves on even when the lead byte itself is wrong.
      i += bad;
    } else {
      out.append(text.data() + i, length);
      i += length;
    }
  }
  return out;
}

std::string CommentSafeText(std::string_view text) {
  std::string valid = ToValidUtf8(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(valid[i]);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      out += '?';
    } else if (c == '-' && !out.empty() && out.back() == '-') {
      // The test looks at the output, not the input, so a replaced '-' does not count: "---"
      // becomes "-?-".
      out += '?';
    } else if (c == 0xEF && valid.compare(i + 1, 2, "\xBF\xBE") == 0) {
      out += '?';
      // With the loop's own ++i this passes all three bytes of the character, which becomes one
      // '?'.
      i += 2;
    } else if (c == 0xEF && valid.compare(i + 1, 2, "\xBF\xBF") == 0) {
      out += '?';
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}


std::string ValidUtf8(std::string_view text) { return ToValidUtf8(text); }

namespace {

// The length of the character at `p` that LineText escapes, or 0 for one it keeps.
// `p` points into valid UTF-8.
std::size_t EscapedLength(const unsigned char* p, std::size_t n) {
  if (p[0] < 0x20 || p[0] == 0x7F) return 1;
  if (p[0] == 0xC2 && n >= 2 && p[1] >= 0x80 && p[1] <= 0x9F) return 2;                    // C1
  if (p[0] == 0xE2 && n >= 3 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9)) return 3;  // U+2028, U+2029
  return 0;
}

}  // namespace

std::string LineText(std::string_view text) {
  const std::string valid = ToValidUtf8(text);
  const auto* p = reinterpret_cast<const unsigned char*>(valid.data());
  const std::size_t n = valid.size();
  std::size_t i = 0;
  while (i < n && EscapedLength(p + i, n - i) == 0) ++i;
  if (i == n) return valid;
  std::string out(valid, 0, i);
  out.reserve(n + 16);
  while (i < n) {
    const std::size_t length = EscapedLength(p + i, n - i);
    if (length == 0) {
      // Copying single bytes is enough for longer characters: continuation bytes, 80 to BF, match
      // no test in EscapedLength.
      out += valid[i++];
      continue;
    }
    char escaped[8];
    if (p[i] == '\n') std::snprintf(escaped, sizeof escaped, "\\n");
    else if (p[i] == '\r') std::snprintf(escaped, sizeof escaped, "\\r");
    else if (p[i] == '\t') std::snprintf(escaped, sizeof escaped, "\\t");
    else if (length == 1) std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(p[i]));
    else if (length == 2) std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(p[i + 1]));
    else std::snprintf(escaped, sizeof escaped, "\\u%04X", 0x2000u + (p[i + 2] & 0x3Fu));
    out += escaped;
    i += length;
  }
  return out;
}

}  // namespace qel
