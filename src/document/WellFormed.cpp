#include "document/WellFormed.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qel {

namespace {

using Byte = unsigned char;

char* Allocate(std::size_t size) {
  char* p = static_cast<char*>(pugi::get_memory_allocation_function()(size));
  if (!p) throw std::bad_alloc();
  return p;
}

void Free(char* p) {
  if (p) pugi::get_memory_deallocation_function()(p);
}

// A buffer of the XML library's allocator, freed unless released: running out of
// memory anywhere in decoding leaves nothing behind.
struct FreeBuffer {
  void operator()(char* p) const { Free(p); }
};
using Buffer = std::unique_ptr<char, FreeBuffer>;

std::string Hex(std::uint32_t c) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  do {
    text.insert(text.begin(), digits[c & 0xF]);
    c >>= 4;
  } while (c);
  while (text.size() < 4) text.insert(text.begin(), '0');
  return "U+" + text;
}

bool IsSpace(Byte b) { return b == 0x20 || b == 0x09 || b == 0x0A || b == 0x0D; }

// Characters of XML 1.0: tab, line feed, carriage return and everything from space
// up, less the surrogates and U+FFFE, U+FFFF.
bool IsXmlChar(std::uint32_t c) {
  return c >= 0x20 ? (c <= 0xD7FF || (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF))
                   : (c == 0x9 || c == 0xA || c == 0xD);
}

bool IsNameStart(std::uint32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
  return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
         (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(std::uint32_t c) {
  if (c < 0x80) return IsNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9');
  return IsNameStart(c) || c == 0xB7 || (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// Decodes one UTF-8 sequence at `p` whose lead byte is 0x80 or above; the byte after
// the text is 0, which no continuation byte matches, so no read runs past the end.
// Gives false for every ill-formed sequence (overlong forms, surrogates, stray or
// missing continuation bytes, values above U+10FFFF).
bool DecodeUtf8(const Byte*& p, std::uint32_t& c) {
  const Byte b0 = p[0];
  if (b0 < 0xC2) return false;
  const Byte b1 = p[1];
  if ((b1 & 0xC0) != 0x80) return false;
  if (b0 < 0xE0) {
    c = (std::uint32_t(b0 & 0x1F) << 6) | (b1 & 0x3F);
    p += 2;
    return true;
  }
  const Byte b2 = p[2];
  if ((b2 & 0xC0) != 0x80) return false;
  if (b0 < 0xF0) {
    if ((b0 == 0xE0 && b1 < 0xA0) || (b0 == 0xED && b1 >= 0xA0)) return false;
    c = (std::uint32_t(b0 & 0x0F) << 12) | (std::uint32_t(b1 & 0x3F) << 6) | (b2 & 0x3F);
    p += 3;
    return true;
  }
  const Byte b3 = p[3];
  if (b0 > 0xF4 || (b3 & 0xC0) != 0x80 || (b0 == 0xF0 && b1 < 0x90) || (b0 == 0xF4 && b1 >= 0x90)) return false;
  c = (std::uint32_t(b0 & 0x07) << 18) | (std::uint32_t(b1 & 0x3F) << 12) | (std::uint32_t(b2 & 0x3F) << 6) |
      (b3 & 0x3F);
  p += 4;
  return true;
}

void AppendUtf8(char*& out, std::uint32_t c) {
  if (c < 0x80) {
    *out++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *out++ = static_cast<char>(0xC0 | (c >> 6));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (c >> 12));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (c >> 18));
    *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  }
}

// ---- Encoding ----

enum class Family { kEightBit, kUtf16Le, kUtf16Be, kUtf32Le, kUtf32Be };

struct Detected {
  Family family = Family::kEightBit;
  std::size_t bom = 0;  // bytes of the byte-order mark
};

Detected DetectFamily(const Byte* p, std::size_t n) {
  auto starts = [&](const char* s, std::size_t k) { return n >= k && std::memcmp(p, s, k) == 0; };
  if (starts("\xEF\xBB\xBF", 3)) return {Family::kEightBit, 3};
  if (starts("\xFF\xFE\0\0", 4)) return {Family::kUtf32Le, 4};
  if (starts("\0\0\xFE\xFF", 4)) return {Family::kUtf32Be, 4};
  if (starts("\xFF\xFE", 2)) return {Family::kUtf16Le, 2};
  if (starts("\xFE\xFF", 2)) return {Family::kUtf16Be, 2};
  if (starts("\0\0\0<", 4)) return {Family::kUtf32Be, 0};
  if (starts("<\0\0\0", 4)) return {Family::kUtf32Le, 0};
  if (starts("\0<\0?", 4)) return {Family::kUtf16Be, 0};
  if (starts("<\0?\0", 4)) return {Family::kUtf16Le, 0};
  return {};
}

// Decodes UTF-16 or UTF-32 into a new UTF-8 buffer (without the byte-order mark).
bool DecodeWide(const Byte* p, std::size_t n, Detected d, DecodedText& out, LoadFault& fault) {
  const bool utf16 = d.family == Family::kUtf16Le || d.family == Family::kUtf16Be;
  const bool little = d.family == Family::kUtf16Le || d.family == Family::kUtf32Le;
  const std::size_t unit = utf16 ? 2 : 4;
  p += d.bom;
  n -= d.bom;
  const std::size_t units = n / unit;
  // UTF-16: at most 3 bytes per unit (a pair of 4 bytes gives 4); UTF-32: 4 per unit.
  Buffer held(Allocate(units * (utf16 ? 3 : 4) + 1));
  char* const buffer = held.get();
  char* o = buffer;
  auto read = [&](std::size_t i) -> std::uint32_t {
    const Byte* q = p + i * unit;
    if (utf16) return little ? (q[0] | (q[1] << 8)) : ((q[0] << 8) | q[1]);
    return little ? (std::uint32_t(q[0]) | (std::uint32_t(q[1]) << 8) | (std::uint32_t(q[2]) << 16) |
                     (std::uint32_t(q[3]) << 24))
                  : ((std::uint32_t(q[0]) << 24) | (std::uint32_t(q[1]) << 16) | (std::uint32_t(q[2]) << 8) |
                     std::uint32_t(q[3]));
  };
  auto fail = [&](const std::string& why) {
    const std::size_t at = static_cast<std::size_t>(o - buffer);
    fault = {why, at};
    Place(fault, buffer, at);
    return false;
  };
  for (std::size_t i = 0; i < units; ++i) {
    std::uint32_t c = read(i);
    if (utf16 && c >= 0xD800 && c <= 0xDBFF) {
      std::uint32_t low = i + 1 < units ? read(i + 1) : 0;
      if (low < 0xDC00 || low > 0xDFFF) return fail("Invalid UTF-16: a high surrogate without its low surrogate");
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      return fail(utf16 ? "Invalid UTF-16: a low surrogate without its high surrogate"
                        : "Invalid UTF-32: " + Hex(c) + " is a surrogate");
    } else if (c > 0x10FFFF) {
      return fail("Invalid UTF-32: a value above U+10FFFF");
    }
    AppendUtf8(o, c);
  }
  if (n % unit != 0) return fail(utf16 ? "Truncated UTF-16 text" : "Truncated UTF-32 text");
  *o = 0;
  out.data = held.release();
  out.size = static_cast<std::size_t>(o - buffer);
  return true;
}

// The XML declaration at `start`, checked against its grammar.
struct Declaration {
  bool present = false;
  std::string version, standalone;
  std::string encoding;  // empty when not declared
  std::size_t encodingOffset = 0;
  std::size_t end = 0;
};

// "1." and one or more digits.
bool IsVersionNumber(const Byte* value, std::size_t length) {
  bool digits = length > 2 && value[0] == '1' && value[1] == '.';
  for (std::size_t i = 2; digits && i < length; ++i) digits = value[i] >= '0' && value[i] <= '9';
  return digits;
}

// A letter, then letters, digits, '.', '_' and '-'.
bool IsEncodingName(const Byte* value, std::size_t length) {
  bool name = length > 0 && ((value[0] | 0x20) >= 'a' && (value[0] | 0x20) <= 'z');
  for (std::size_t i = 1; name && i < length; ++i) {
    const Byte c = value[i];
    name = ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
  }
  return name;
}

// The reading position in an XML declaration.
struct DeclarationCursor {
  const Byte* p;
  const Byte* end;

  bool SkipSpace() {
    const Byte* s = p;
    while (p < end && IsSpace(*p)) ++p;
    return p != s;
  }

  // One pseudo-attribute: S name S? = S? quoted value. Gives the value's range: 1
  // when read, 0 when the name is not there (nothing read), -1 when malformed.
  int Pseudo(const char* name, const Byte*& value, std::size_t& length) {
    const Byte* before = p;
    if (!SkipSpace()) return 0;
    const std::size_t k = std::strlen(name);
    if (static_cast<std::size_t>(end - p) < k || std::memcmp(p, name, k) != 0) {
      p = before;
      return 0;
    }
    p += k;
    SkipSpace();
    if (p >= end || *p != '=') return -1;
    ++p;
    SkipSpace();
    if (p >= end || (*p != '"' && *p != '\'')) return -1;
    const Byte quote = *p++;
    value = p;
    while (p < end && *p != quote && *p != '<' && *p != '>') ++p;
    if (p >= end || *p != quote) return -1;
    length = static_cast<std::size_t>(p - value);
    ++p;
    return 1;
  }
};

bool ParseDeclaration(const Byte* text, std::size_t size, std::size_t start, Declaration& d, LoadFault& fault) {
  d = Declaration{};
  d.end = start;
  DeclarationCursor cursor{text + start, text + size};
  const Byte*& p = cursor.p;
  if (cursor.end - p < 6 || std::memcmp(p, "<?xml", 5) != 0 || !IsSpace(p[5])) return true;
  d.present = true;
  auto fail = [&](const Byte* at, const char* why) {
    fault = {std::string("Malformed XML declaration: ") + why, static_cast<std::size_t>(at - text)};
    return false;
  };
  p += 5;
  const Byte* value = nullptr;
  std::size_t length = 0;
  int got = cursor.Pseudo("version", value, length);
  if (got <= 0) return fail(p, "the version is missing or malformed");
  if (!IsVersionNumber(value, length)) return fail(value, "the version must be 1. followed by digits");
  d.version.assign(reinterpret_cast<const char*>(value), length);
  got = cursor.Pseudo("encoding", value, length);
  if (got < 0) return fail(p, "the encoding is malformed");
  if (got > 0) {
    if (!IsEncodingName(value, length)) return fail(value, "the encoding name is not a valid name");
    d.encoding.assign(reinterpret_cast<const char*>(value), length);
    d.encodingOffset = static_cast<std::size_t>(value - text);
  }
  got = cursor.Pseudo("standalone", value, length);
  if (got < 0) return fail(p, "the standalone declaration is malformed");
  if (got > 0 && !(length == 3 && std::memcmp(value, "yes", 3) == 0) && !(length == 2 && std::memcmp(value, "no", 2) == 0))
    return fail(value, "standalone must be \"yes\" or \"no\"");
  if (got > 0) d.standalone.assign(reinterpret_cast<const char*>(value), length);
  cursor.SkipSpace();
  if (cursor.end - p < 2 || p[0] != '?' || p[1] != '>') return fail(p, "expected \"?>\"");
  d.end = static_cast<std::size_t>(p + 2 - text);
  return true;
}

bool NameIs(const std::string& name, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    if (name.size() != std::strlen(n)) continue;
    bool same = true;
    for (std::size_t i = 0; same && i < name.size(); ++i) same = (name[i] | 0x20) == (n[i] | 0x20);
    if (same) return true;
  }
  return false;
}

bool IsUtf16Name(const std::string& e) { return NameIs(e, {"utf-16", "utf-16le", "utf-16be", "iso-10646-ucs-2"}); }
bool IsUtf32Name(const std::string& e) { return NameIs(e, {"utf-32", "utf-32le", "utf-32be", "iso-10646-ucs-4"}); }

// UTF-16 or UTF-32: decoded to UTF-8 first, then the declaration is read from that.
bool DecodeWideDocument(char* raw, std::size_t size, const Detected& detected, DecodedText& out, LoadFault& fault) {
  Buffer rawHeld(raw);
  const Byte* bytes = reinterpret_cast<const Byte*>(raw);
  Declaration decl;
  const bool utf16 = detected.family == Family::kUtf16Le || detected.family == Family::kUtf16Be;
  const bool ok = DecodeWide(bytes, size, detected, out, fault);
  rawHeld.reset();
  if (!ok) return false;
  Buffer decoded(out.data);
  out.encoding = detected.family == Family::kUtf16Le   ? pugi::encoding_utf16_le
                 : detected.family == Family::kUtf16Be ? pugi::encoding_utf16_be
                 : detected.family == Family::kUtf32Le ? pugi::encoding_utf32_le
                                                       : pugi::encoding_utf32_be;
  auto refuse = [&](LoadFault f) {
    fault = std::move(f);
    Place(fault, out.data, out.size);
    out = DecodedText{};
    return false;
  };
  if (!ParseDeclaration(reinterpret_cast<const Byte*>(out.data), out.size, 0, decl, fault)) return refuse(fault);
  const char* family = utf16 ? "UTF-16" : "UTF-32";
  if (!decl.encoding.empty() && !(utf16 ? IsUtf16Name(decl.encoding) : IsUtf32Name(decl.encoding)))
    return refuse({std::string("The document is written in ") + family + " but declares encoding '" +
                       decl.encoding + "'",
                   decl.encodingOffset});
  if (detected.bom == 0 && decl.encoding.empty())
    return refuse({std::string("A ") + family + " document without a byte-order mark must declare its encoding", 0});
  out.declarationEnd = decl.end;
  decoded.release();  // out.data
  return true;
}

bool DecodeEightBitDocument(char* raw, std::size_t size, const Detected& detected, DecodedText& out,
                            LoadFault& fault) {
  Buffer rawHeld(raw);
  const Byte* bytes = reinterpret_cast<const Byte*>(raw);
  Declaration decl;
  // An 8-bit family: UTF-8 (also with its byte-order mark), ASCII or ISO-8859-1.
  auto refuse = [&](LoadFault f) {
    fault = std::move(f);
    Place(fault, raw, size);
    return false;
  };
  if (!ParseDeclaration(bytes, size, detected.bom, decl, fault)) return refuse(fault);
  const std::string& e = decl.encoding;
  const bool latin1 = NameIs(e, {"iso-8859-1", "latin1"});
  const bool ascii = NameIs(e, {"us-ascii", "ascii"});
  if (detected.bom == 3 && !e.empty() && !NameIs(e, {"utf-8"}))
    return refuse({"The byte-order mark says UTF-8 but the document declares encoding '" + e + "'", decl.encodingOffset});
  if (IsUtf16Name(e) || IsUtf32Name(e))
    return refuse({"The document declares encoding '" + e + "' but is not written in it", decl.encodingOffset});
  if (!e.empty() && !latin1 && !ascii && !NameIs(e, {"utf-8"}))
    return refuse({"Encoding '" + e + "' is not supported (UTF-8, UTF-16, UTF-32, ISO-8859-1 and US-ASCII are)",
                   decl.encodingOffset});

  if (ascii) {
    for (std::size_t i = 0; i < size; ++i)
      if (bytes[i] >= 0x80) {
        return refuse({"The byte 0x" + Hex(bytes[i]).substr(4) + " is not US-ASCII", i});
      }
  }
  if (latin1) {
    std::size_t high = 0;
    for (std::size_t i = 0; i < size; ++i) high += bytes[i] >> 7;
    Buffer buffer(Allocate(size + high + 1));
    char* o = buffer.get();
    for (std::size_t i = 0; i < size; ++i) AppendUtf8(o, bytes[i]);
    *o = 0;
    out.data = buffer.release();
    out.size = size + high;
    out.encoding = pugi::encoding_latin1;
    out.declarationEnd = decl.end;  // the declaration is ASCII, so its end is the same offset
    return true;
  }
  raw[size] = 0;
  out.data = rawHeld.release();
  out.size = size;
  out.encoding = pugi::encoding_utf8;
  out.declarationEnd = decl.end;
  return true;
}

}  // namespace

bool DecodeDocument(char* raw, std::size_t size, DecodedText& out, LoadFault& fault) {
  out = DecodedText{};
  const Detected detected = DetectFamily(reinterpret_cast<const Byte*>(raw), size);
  if (detected.family != Family::kEightBit) return DecodeWideDocument(raw, size, detected, out, fault);
  return DecodeEightBitDocument(raw, size, detected, out, fault);
}

bool ReadXmlDeclaration(const char* text, std::size_t size, std::size_t start, XmlDeclaration& out) {
  Declaration d;
  LoadFault ignored;
  if (!ParseDeclaration(reinterpret_cast<const Byte*>(text), size, start, d, ignored) || !d.present) return false;
  out = {d.version, d.encoding, d.standalone};
  return true;
}

void Place(LoadFault& fault, const char* text, std::size_t size) {
  const Byte* p = reinterpret_cast<const Byte*>(text);
  if (!p) size = 0;
  const std::size_t offset = std::min(fault.offset, size);
  std::size_t i = size >= 3 && offset >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
  std::size_t line = 1, column = 1;
  for (; i < offset; ++i) {
    const Byte b = p[i];
    if (b == '\n' || (b == '\r' && (i + 1 >= size || p[i + 1] != '\n'))) {
      ++line;
      column = 1;
    } else if (b != '\r' && (b & 0xC0) != 0x80) {
      ++column;
    }
  }
  fault.line = line;
  fault.column = column;
}

std::string LoadFault::Text() const {
  if (!line) return reason;
  return reason + " (line " + std::to_string(line) + ", column " + std::to_string(column) + ")";
}

// ---- The scan ----

namespace {

// Bytes that a run passes over without a look: printable ASCII (0x20 to 0x7F) and
// tab, line feed, carriage return, less the bytes that end the run or need a check:
// '<', '&' and ']' in text, '<', '&' and the quotes in attribute values, ']' in a
// CDATA section, '-' in a comment. Everything else (controls, bytes of multi-byte
// characters, the 0 after the text) is looked at one character at a time.
template <char A, char B = A, char C = A, char D = A>
struct PlainRun {
  bool table[256] = {};
  PlainRun() {
    for (int b = 0x20; b < 0x80; ++b) table[b] = true;
    table[0x09] = table[0x0A] = table[0x0D] = true;
    for (char stop : {A, B, C, D}) table[static_cast<Byte>(stop)] = false;
  }
  // The first byte at or after `p` that is not plain; `end` is the end of the text.
  // Most runs are short (the indentation between tags, a value of a few bytes): a
  // few bytes one by one end them sooner than a vector compare would start. The byte
  // after the text is 0, which is not plain, so this stops there.
  const Byte* Skip(const Byte* p, const Byte* end) const {
    // Unrolled, the bytes are tested without a count between them.
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i, ++p)
      if (!table[*p]) return p;
    return SkipLong(p, end);
  }
  // The same for a run that is mostly long (the content of a CDATA section): sixteen
  // bytes at a time while sixteen are left.
  const Byte* SkipLong(const Byte* p, const Byte* end) const {
#if defined(__SSE2__)
    const __m128i control = _mm_set1_epi8(0x1F);
    const __m128i a = _mm_set1_epi8(A), b = _mm_set1_epi8(B), c = _mm_set1_epi8(C), d = _mm_set1_epi8(D);
    const __m128i tab = _mm_set1_epi8('\t'), lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
    while (end - p >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, a), _mm_cmpeq_epi8(v, b)),
                                        _mm_or_si128(_mm_cmpeq_epi8(v, c), _mm_cmpeq_epi8(v, d)));
      const __m128i space = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, lf)),
                                         _mm_cmpeq_epi8(v, cr));
      // Signed: 0x20..0x7F are above 0x1F, bytes from 0x80 up are negative.
      const __m128i plain = _mm_or_si128(_mm_andnot_si128(stop, _mm_cmpgt_epi8(v, control)), space);
      const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(plain));
      if (mask != 0xFFFFu) return p + __builtin_ctz(~mask);
      p += 16;
    }
#endif
    (void)end;
    while (table[*p]) ++p;
    return p;
  }
};
const PlainRun<'<', '&', ']'> kTextRun;
const PlainRun<'<', '&', '"', '\''> kValueRun;
const PlainRun<']'> kCDataRun;
const PlainRun<'-'> kCommentRun;

// What runs only on the way to a refusal is kept out of the scanning loops; the
// steps those loops take at every name are inlined into them.
#if defined(__GNUC__)
#define QEL_COLD __attribute__((cold, noinline))
#define QEL_HOT inline __attribute__((always_inline))
#else
#define QEL_COLD
#define QEL_HOT inline
#endif

// ASCII bytes that may start a name, and that may continue one. Bytes from 0x80 up
// are false here: they are decoded as UTF-8 apart.
struct NameTable {
  bool start[256] = {};
  bool rest[256] = {};
  NameTable() {
    for (int c = 0; c < 128; ++c) {
      start[c] = IsNameStart(static_cast<std::uint32_t>(c));
      rest[c] = IsNameChar(static_cast<std::uint32_t>(c));
    }
  }
};
const NameTable kNames;

// The four bytes of white space, for the fast road, which meets one or two of them at
// every attribute: a look-up is cheaper than four compares for the bytes that are none.
struct SpaceTable {
  bool space[256] = {};
  SpaceTable() {
    for (int c = 0; c < 256; ++c) space[c] = IsSpace(static_cast<Byte>(c));
  }
};
const SpaceTable kSpaces;

// The first byte at or after `p` that is not an ASCII name character: a long name
// is compared sixteen bytes at a time.
QEL_HOT const Byte* AsciiNameEnd(const Byte* p, const Byte* end) {
  // Names are short: one by one first, unrolled, as for the plain runs.
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i, ++p)
    if (!kNames.rest[*p]) return p;
#if defined(__SSE2__)
  const __m128i caseBit = _mm_set1_epi8(0x20);
  const __m128i belowLetters = _mm_set1_epi8('a' - 1), aboveLetters = _mm_set1_epi8('z' + 1);
  const __m128i belowPunctuation = _mm_set1_epi8('-' - 1), abovePunctuation = _mm_set1_epi8(':' + 1);
  const __m128i slash = _mm_set1_epi8('/'), underscore = _mm_set1_epi8('_');
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed compares: bytes from 0x80 up are negative and fall in no range.
    const __m128i lower = _mm_or_si128(v, caseBit);
    const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(lower, belowLetters), _mm_cmpgt_epi8(aboveLetters, lower));
    // '-', '.', the digits and ':' are 0x2D to 0x3A, less '/'.
    const __m128i punctuation = _mm_andnot_si128(
        _mm_cmpeq_epi8(v, slash), _mm_and_si128(_mm_cmpgt_epi8(v, belowPunctuation), _mm_cmpgt_epi8(abovePunctuation, v)));
    const __m128i name = _mm_or_si128(_mm_or_si128(letter, punctuation), _mm_cmpeq_epi8(v, underscore));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(name));
    if (mask != 0xFFFFu) return p + __builtin_ctz(~mask);
    p += 16;
  }
#endif
  (void)end;
  while (kNames.rest[*p]) ++p;
  return p;
}

// Whether the `n` bytes at `a` and at `b` are the same; names are short, so inline
// rather than through a library call.
bool SameBytes(const char* a, const char* b, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) return false;
  }
  for (; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

using Name = std::string_view;

class Scanner {
 public:
  Scanner(const DecodedText& t, LoadFault& fault, bool plainContent)
      : begin_(reinterpret_cast<const Byte*>(t.data)), end_(begin_ + t.size), p_(begin_ + t.declarationEnd),
        encoding_(t.encoding), fault_(fault), plainContent_(plainContent) {}

  ScanOutcome Run() {
    // A UTF-8 byte-order mark, only in a document read as UTF-8: in a document
    // decoded from UTF-16 or UTF-32 the mark is gone already, and a U+FEFF that was
    // decoded is a second mark, which is text before the root.
    if (p_ == begin_ && encoding_ == pugi::encoding_utf8 && end_ - begin_ >= 3 &&
        std::memcmp(begin_, "\xEF\xBB\xBF", 3) == 0)
      p_ += 3;
    bool rootSeen = false;
    // The prolog and, once the root is closed, what follows it.
    while (p_ < end_) {
      if (IsSpace(*p_)) {
        ++p_;
        continue;
      }
      if (*p_ != '<') return Refuse(p_, "Text outside the root element");
      const Byte* at = p_;
      if (At("<?")) {
        if (!ProcessingInstruction()) return ScanOutcome::kRefused;
      } else if (At("<!--")) {
        if (!Comment()) return ScanOutcome::kRefused;
      } else if (At("<!DOCTYPE")) {
        if (rootSeen) return Refuse(at, "Document type declaration after the root element");
        if (!IsSpace(at[9])) return Refuse(at + 9, "White space required after '<!DOCTYPE'");
        fault_.offset = static_cast<std::size_t>(at - begin_);  // where the declaration starts
        return ScanOutcome::kHasDocumentType;
      } else if (At("<![CDATA[")) {
        return Refuse(at, "Text outside the root element");
      } else if (At("</")) {
        return Refuse(at, "End tag outside the root element");
      } else if (At("<!")) {
        return Refuse(at, "Unknown markup declaration");
      } else {
        if (rootSeen) return Refuse(at, "More than one root element");
        rootSeen = true;
        if (!Element()) return ScanOutcome::kRefused;
      }
    }
    if (!rootSeen) return Refuse(end_, "No document element found");
    return ScanOutcome::kWellFormed;
  }

 private:
  const Byte* const begin_;
  const Byte* const end_;
  const Byte* p_;
  const pugi::xml_encoding encoding_;  // what the document was written in
  LoadFault& fault_;
  const bool plainContent_;  // whether PlainContent takes what it can
  std::vector<Name> open_;        // the names of the open elements, the root first
  // The names of the attributes of the current start tag: the first few, and all of
  // them once there are more.
  // Kept as two arrays: a name stored whole would be read back whole from where it
  // was just written in two halves, which the processor cannot forward.
  static constexpr std::size_t kFewAttributes = 16;
  const char* attributeStart_[kFewAttributes];
  std::size_t attributeSize_[kFewAttributes];
  std::unordered_set<Name> manyAttributes_;

  ScanOutcome Refuse(const Byte* at, std::string why) {
    fault_ = {std::move(why), static_cast<std::size_t>(at - begin_)};
    return ScanOutcome::kRefused;
  }
  bool Fail(const Byte* at, std::string why) {
    Refuse(at, std::move(why));
    return false;
  }

  template <std::size_t N>
  bool At(const char (&s)[N]) const {
    return static_cast<std::size_t>(end_ - p_) >= N - 1 && std::memcmp(p_, s, N - 1) == 0;
  }

  bool SkipSpace() {
    const Byte* s = p_;
    while (IsSpace(*p_)) ++p_;
    return p_ != s;
  }

  // Fails on what is not a character of XML at `p_`: the end of the text, a control
  // character, an ill-formed UTF-8 sequence, U+FFFE or U+FFFF.
  bool BadCharacter() {
    if (p_ >= end_) return Fail(p_, "Unexpected end of document");
    if (*p_ < 0x80) return Fail(p_, "Character " + Hex(*p_) + " is not allowed in XML");
    const Byte* at = p_;
    std::uint32_t c = 0;
    if (!DecodeUtf8(p_, c)) return Fail(at, "Invalid UTF-8 byte sequence");
    return Fail(at, "Character " + Hex(c) + " is not allowed in XML");
  }

  // Passes over one character of XML at `p_`, or fails.
  bool Character() {
    const Byte b = *p_;
    if (b >= 0x20 && b < 0x80) {
      ++p_;
      return true;
    }
    if (b < 0x80) {
      if ((b == 0x09 || b == 0x0A || b == 0x0D) && p_ < end_) {
        ++p_;
        return true;
      }
      return BadCharacter();
    }
    const Byte* at = p_;
    std::uint32_t c = 0;
    if (!DecodeUtf8(p_, c)) return Fail(at, "Invalid UTF-8 byte sequence");
    if (c == 0xFFFE || c == 0xFFFF) return Fail(at, "Character " + Hex(c) + " is not allowed in XML");
    return true;
  }

  // The text from `start` to `p_`.
  Name Since(const Byte* start) const {
    return Name(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p_ - start));
  }

  // Passes over a name at `p_`; fails with `what` when there is none. The caller
  // takes the name with Since: given back through a reference, it would go through
  // memory and slow down the very next compare.
  bool ReadName(const char* what) {
    const Byte* start = p_;
    if (kNames.start[*p_]) {
      ++p_;
    } else {
      std::uint32_t c = *p_;
      if (c < 0x80) return Fail(start, what);
      const Byte* q = p_;
      if (!DecodeUtf8(q, c)) return Fail(start, "Invalid UTF-8 byte sequence");
      if (!IsNameStart(c)) return Fail(start, what);
      p_ = q;
    }
    p_ = AsciiNameEnd(p_, end_);
    return *p_ < 0x80 || NameRest();
  }

  // The rest of a name from a byte of 0x80 or above at `p_`.
  bool NameRest() {
    for (;;) {
      std::uint32_t c = *p_;
      if (c < 0x80) {
        if (!kNames.rest[c]) return true;
        ++p_;
        continue;
      }
      const Byte* q = p_;
      if (!DecodeUtf8(q, c)) return Fail(p_, "Invalid UTF-8 byte sequence");
      if (!IsNameChar(c)) return true;
      p_ = q;
    }
  }

  // At the depth of a new node among the children of the open elements.
  bool DepthAllows(const Byte* at) { return open_.size() < kMaxElementDepth || TooDeep(at); }
  QEL_COLD bool TooDeep(const Byte* at) {
    return Fail(at, "Elements nested more than " + std::to_string(kMaxElementDepth) + " levels deep");
  }

  // Names are short and mostly differ in length or first byte.
  static bool Same(Name a, Name b) {
    return a.size() == b.size() && a[0] == b[0] && SameBytes(a.data(), b.data(), a.size());
  }

  // `&...;` at `p_`: a character reference to a character of XML, or one of the five
  // entities XML predefines (a document without a document type declares no other).
  bool Reference() {
    const Byte* at = p_;
    ++p_;
    if (*p_ == '#') {
      ++p_;
      const bool hex = *p_ == 'x';
      if (hex) ++p_;
      std::uint32_t value = 0;
      const Byte* digits = p_;
      for (;; ++p_) {
        const Byte b = *p_;
        std::uint32_t d;
        if (b >= '0' && b <= '9') d = b - '0';
        else if (hex && (b | 0x20) >= 'a' && (b | 0x20) <= 'f') d = (b | 0x20) - 'a' + 10;
        else break;
        value = std::min<std::uint32_t>(value * (hex ? 16 : 10) + d, 0x110000);
      }
      if (p_ == digits || *p_ != ';') return Fail(at, "Malformed character reference");
      ++p_;
      if (!IsXmlChar(value)) {
        const std::string written(reinterpret_cast<const char*>(at), static_cast<std::size_t>(p_ - at));
        return Fail(at, "Character reference '" + written + "' names a character XML does not allow");
      }
      return true;
    }
    const Byte* start = p_;
    if (!ReadName("'&' that starts no reference (write '&amp;' for the character)")) return false;
    const Name name = Since(start);
    if (*p_ != ';') return Fail(at, "Entity reference without its ';'");
    ++p_;
    if (name == "lt" || name == "gt" || name == "amp" || name == "apos" || name == "quot") return true;
    return Fail(at, "Reference to undefined entity '" + std::string(name) + "'");
  }

  // `<?target ...?>` at `p_`.
  bool ProcessingInstruction() {
    const Byte* at = p_;
    p_ += 2;
    const Byte* start = p_;
    if (!ReadName("Processing instruction without a target")) return false;
    const Name target = Since(start);
    if (target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' && (target[2] | 0x20) == 'l')
      return Fail(at, target == "xml" ? "XML declaration not at the start of the document"
                                      : "Processing instruction target '" + std::string(target) + "' is reserved");
    if (At("?>")) {
      p_ += 2;
      return true;
    }
    if (!SkipSpace()) return Fail(p_, "Malformed processing instruction");
    for (;;) {
      if (*p_ == '?' && p_[1] == '>') {
        p_ += 2;
        return true;
      }
      if (!Character()) return false;
    }
  }

  // `<!--...-->` at `p_`: no "--" inside.
  bool Comment() {
    p_ += 4;
    for (;;) {
      p_ = kCommentRun.Skip(p_, end_);
      if (*p_ == '-' && p_[1] == '-') {
        if (p_[2] != '>') return Fail(p_, "\"--\" inside a comment");
        p_ += 3;
        return true;
      }
      if (*p_ == '-') {
        ++p_;
        continue;
      }
      if (!Character()) return false;
    }
  }

  // `<![CDATA[...]]>` at `p_`.
  bool CData() {
    p_ += 9;
    for (;;) {
      p_ = kCDataRun.Skip(p_, end_);
      if (*p_ == ']' && p_[1] == ']' && p_[2] == '>') {
        p_ += 3;
        return true;
      }
      if (*p_ == ']') {
        ++p_;
        continue;
      }
      if (!Character()) return false;
    }
  }

  // Text between markup inside an element: no "]]>", references as above. Mostly a
  // run of plain bytes up to the next '<'.
  bool Text() {
    if (!DepthAllows(p_)) return false;
    p_ = kTextRun.Skip(p_, end_);
    return *p_ == '<' || TextRest();
  }
  bool TextRest() {
    for (;;) {
      switch (*p_) {
        case '<':
          return true;
        case '&':
          if (!Reference()) return false;
          break;
        case ']':
          if (p_[1] == ']' && p_[2] == '>') return Fail(p_, "\"]]>\" in text");
          ++p_;
          break;
        default:
          if (p_ >= end_) return true;
          if (!Character()) return false;
      }
      p_ = kTextRun.Skip(p_, end_);
    }
  }

  // A quoted attribute value at `p_`: no '<', references as above. Mostly a run of
  // plain bytes up to the closing quote.
  bool AttributeValue() {
    const Byte quote = *p_;
    if (quote != '"' && quote != '\'') return Fail(p_, "Attribute value without quotes");
    p_ = kValueRun.Skip(p_ + 1, end_);
    if (*p_ != quote) return AttributeValueRest(quote);
    ++p_;
    return true;
  }
  bool AttributeValueRest(Byte quote) {
    for (;;) {
      const Byte b = *p_;
      if (b == quote) {
        ++p_;
        return true;
      }
      if (b == '"' || b == '\'') {
        ++p_;
      } else if (b == '<') {
        return Fail(p_, "'<' in an attribute value");
      } else if (b == '&') {
        if (!Reference()) return false;
      } else if (!Character()) {
        return false;
      }
      p_ = kValueRun.Skip(p_, end_);
    }
  }

  // Whether the attribute `name`, the `index`th of its start tag (from 0), repeats
  // one before it. Most elements carry a few attributes, compared pairwise; a long
  // list goes into a set.
  bool Duplicate(Name name, std::size_t index) {
    if (index < kFewAttributes) {
      for (std::size_t i = 0; i < index; ++i)
        if (attributeSize_[i] == name.size() && attributeStart_[i][0] == name[0] &&
            SameBytes(attributeStart_[i], name.data(), name.size()))
          return true;
      attributeStart_[index] = name.data();
      attributeSize_[index] = name.size();
      return false;
    }
    if (index == kFewAttributes) {
      manyAttributes_.clear();
      for (std::size_t i = 0; i < kFewAttributes; ++i) manyAttributes_.emplace(attributeStart_[i], attributeSize_[i]);
    }
    return !manyAttributes_.insert(name).second;
  }

  // The faults of a start tag, apart: building their texts has no place in the loop
  // over the attributes.
  QEL_COLD bool StartTagFault(Name element) {
    if (p_ >= end_) return Fail(p_, "Unexpected end of document in the start tag of '" + std::string(element) + "'");
    return Fail(p_, "Malformed start tag of '" + std::string(element) + "'");
  }
  QEL_COLD bool WithoutValue(Name attribute) {
    return Fail(p_, "Attribute '" + std::string(attribute) + "' without a value");
  }
  QEL_COLD bool DuplicateAttribute(const Byte* at, Name attribute, Name element) {
    return Fail(at, "Duplicate attribute '" + std::string(attribute) + "' in element '" + std::string(element) + "'");
  }

  // A start tag at `p_`; gives whether it was an empty-element tag.
  bool StartTag(bool& empty) {
    if (!DepthAllows(p_)) return false;
    const Byte* start = ++p_;
    if (!ReadName("Invalid element name")) return false;
    const Name name = Since(start);
    for (std::size_t count = 0;; ++count) {
      const bool space = SkipSpace();
      if (*p_ == '>') {
        ++p_;
        empty = false;
        open_.push_back(name);
        return true;
      }
      if (*p_ == '/' && p_[1] == '>') {
        p_ += 2;
        empty = true;
        return true;
      }
      if (p_ >= end_ || !space) return StartTagFault(name);
      const Byte* attributeAt = p_;
      if (!ReadName("Invalid attribute name")) return false;
      const Name attribute = Since(attributeAt);
      // Compared while the name is at hand; a repeat is reported once its value has
      // passed, as faults come in document order.
      const bool repeated = Duplicate(attribute, count);
      SkipSpace();
      if (*p_ != '=') return WithoutValue(attribute);
      ++p_;
      SkipSpace();
      if (!AttributeValue()) return false;
      if (repeated) return DuplicateAttribute(attributeAt, attribute, name);
    }
  }

  bool EndTag() {
    // Mostly the name of the open element and '>' right after it: that is an end tag
    // the full reading below would pass too.
    const Name open = open_.back();
    const Byte* written = p_ + 2;
    if (static_cast<std::size_t>(end_ - written) > open.size() && written[open.size()] == '>' &&
        SameBytes(reinterpret_cast<const char*>(written), open.data(), open.size())) {
      p_ = written + open.size() + 1;
      open_.pop_back();
      return true;
    }
    const Byte* at = p_;
    p_ += 2;
    const Byte* start = p_;
    if (!ReadName("Invalid name in an end tag")) return false;
    const Name name = Since(start);
    SkipSpace();
    if (*p_ != '>') return Fail(p_, "Malformed end tag");
    ++p_;
    if (!Same(name, open_.back()))
      return Fail(at, "End tag '</" + std::string(name) + ">' does not match the start tag '<" +
                          std::string(open_.back()) + ">'");
    open_.pop_back();
    return true;
  }

  // Passes over what most of a master program is made of: text of plain ASCII,
  // start tags of ASCII names with plain values, CDATA sections of plain ASCII and
  // the end tags that close them, all of it in registers. Stops, with `p_` at its
  // start, at the first construct it does not take whole (and when the root closes):
  // the full reading takes that one, so every fault is found and worded there.
  void PlainContent() {
    const Byte* p = p_;
    for (;;) {
      if (*p != '<') {
        const Byte* q = kTextRun.Skip(p, end_);
        if (*q != '<' || open_.size() >= kMaxElementDepth) break;
        p = q;
      }
      const Byte c = p[1];
      if (c == '/') {
        const Name& open = open_.back();
        const Byte* written = p + 2;
        if (static_cast<std::size_t>(end_ - written) <= open.size() || written[open.size()] != '>' ||
            !SameBytes(reinterpret_cast<const char*>(written), open.data(), open.size()))
          break;
        p = written + open.size() + 1;
        open_.pop_back();
        if (open_.empty()) break;
        continue;
      }
      if (open_.size() >= kMaxElementDepth) break;
      if (c == '!') {
        if (end_ - p < 9 || std::memcmp(p, "<![CDATA[", 9) != 0) break;
        const Byte* q = kCDataRun.SkipLong(p + 9, end_);
        while (*q == ']' && !(q[1] == ']' && q[2] == '>')) q = kCDataRun.Skip(q + 1, end_);
        if (*q != ']') break;
        p = q + 3;
        continue;
      }
      if (!kNames.start[c]) break;
      const Byte* nameEnd = AsciiNameEnd(p + 2, end_);
      const Byte* q = nameEnd;
      bool taken = false;
      for (std::size_t count = 0; *q < 0x80; ++count) {
        const bool space = kSpaces.space[*q];
        while (kSpaces.space[*q]) ++q;
        if (*q == '>') {
          open_.emplace_back(reinterpret_cast<const char*>(p + 1), static_cast<std::size_t>(nameEnd - p - 1));
          p = q + 1;
          taken = true;
          break;
        }
        if (*q == '/' && q[1] == '>') {
          p = q + 2;
          taken = true;
          break;
        }
        if (!space || !kNames.start[*q]) break;
        const Byte* attribute = q;
        q = AsciiNameEnd(q + 1, end_);
        if (*q >= 0x80 ||
            Duplicate(Name(reinterpret_cast<const char*>(attribute), static_cast<std::size_t>(q - attribute)), count))
          break;
        while (kSpaces.space[*q]) ++q;
        if (*q != '=') break;
        ++q;
        while (kSpaces.space[*q]) ++q;
        const Byte quote = *q;
        if (quote != '"' && quote != '\'') break;
        q = kValueRun.Skip(q + 1, end_);
        if (*q != quote) break;
        ++q;
      }
      if (!taken) break;
    }
    p_ = p;
  }

  // The root element at `p_` and everything in it.
  bool Element() {
    bool empty = false;
    if (!StartTag(empty)) return false;
    while (!open_.empty()) {
      if (plainContent_) {
        PlainContent();
        if (open_.empty()) break;
      }
      if (p_ >= end_) return Fail(p_, "Element '" + std::string(open_.back()) + "' is not closed");
      if (*p_ != '<') {
        if (!Text()) return false;
        continue;
      }
      const Byte* at = p_;
      if (p_[1] == '/') {
        if (!EndTag()) return false;
      } else if (p_[1] != '?' && p_[1] != '!') {
        if (!StartTag(empty)) return false;
      } else if (p_[1] == '?') {
        if (!DepthAllows(at) || !ProcessingInstruction()) return false;
      } else if (At("<!--")) {
        if (!DepthAllows(at) || !Comment()) return false;
      } else if (At("<![CDATA[")) {
        if (!DepthAllows(at) || !CData()) return false;
      } else {
        return Fail(at, "Markup declaration inside an element");
      }
    }
    return true;
  }
};

}  // namespace

ScanOutcome ScanWellFormed(const DecodedText& text, LoadFault& fault) {
  Scanner scanner(text, fault, true);
  return scanner.Run();
}

ScanOutcome ScanWellFormedFully(const DecodedText& text, LoadFault& fault) {
  Scanner scanner(text, fault, false);
  return scanner.Run();
}

}  // namespace qel
