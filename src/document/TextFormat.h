// Small text rules shared by the readers of the document's formats: which bytes are
// white space, trimming, ASCII case folding and the decimal reading of numbers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace qel::text {

// Space, tab, line feed, vertical tab, form feed and carriage return.
inline bool IsWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

inline std::string Trim(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && IsWhiteSpace(text[begin])) ++begin;
  while (end > begin && IsWhiteSpace(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

inline char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The text with A-Z folded to lower case.
inline std::string Folded(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) c = FoldAscii(c);
  return folded;
}

// Byte-wise order after folding A-Z to lower case; a leading part sorts first.
inline int CompareFolded(std::string_view a, std::string_view b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(FoldAscii(a[i]));
    unsigned char y = static_cast<unsigned char>(FoldAscii(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// Equality without regard to case. Only ASCII letters fold: the bytes of a multi-byte
// UTF-8 character are all above 0x7F, so they compare as they are.
inline bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

// A decimal number as the editor writes ids and cell numbers: leading white space, an
// optional sign, then the leading digits; reading stops at the first other character
// and text without digits reads as 0. A value beyond the 32-bit range saturates
// instead of wrapping, so a huge number never passes for a small one.
inline int32_t ReadDecimal(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsWhiteSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const int64_t limit = negative ? -static_cast<int64_t>(std::numeric_limits<int32_t>::min())
                                 : static_cast<int64_t>(std::numeric_limits<int32_t>::max());
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > limit) {
      value = limit;
      break;
    }
  }
  return static_cast<int32_t>(negative ? -value : value);
}

// Up to `maxFields` fields of a comma-separated entry, the way the editor's lists are
// read: a run of commas is one separator and commas before the first field are
// skipped, so no field is empty. Fields are not trimmed.
inline std::vector<std::string_view> SplitCommaFields(std::string_view entry, std::size_t maxFields) {
  std::vector<std::string_view> fields;
  std::size_t pos = 0;
  while (fields.size() < maxFields) {
    pos = entry.find_first_not_of(',', pos);
    if (pos == std::string_view::npos) break;
    std::size_t end = entry.find(',', pos);
    if (end == std::string_view::npos) end = entry.size();
    fields.push_back(entry.substr(pos, end - pos));
    pos = end;
  }
  return fields;
}

// The phase names of a feature's phase list: line ends and tabs separate them (a run
// of them is one separator, so blank lines give no name); blanks do not, since a phase
// name may hold spaces. Each name is trimmed of white space.
inline std::vector<std::string> SplitPhaseList(std::string_view list) {
  constexpr std::string_view separators = "\n\r\t";
  std::vector<std::string> names;
  std::size_t start = list.find_first_not_of(separators);
  while (start != std::string_view::npos) {
    std::size_t end = list.find_first_of(separators, start);
    names.push_back(Trim(list.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)));
    start = end == std::string_view::npos ? end : list.find_first_not_of(separators, end);
  }
  return names;
}

}  // namespace qel::text
