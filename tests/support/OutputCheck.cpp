#include "OutputCheck.h"

#include <expat.h>
#include <libxml/parser.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "compile/Crc32.h"
#include "document/DocumentIO.h"
#include "document/ProgramDocument.h"

namespace qeltest {

namespace {

// Whether libxml2, strict and with the network off, reads the bytes as well-formed.
bool LibXml2Accepts(const std::string& bytes) {
  xmlDocPtr doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE);
  if (!doc) return false;
  xmlFreeDoc(doc);
  return true;
}

// The code units of a program's encoding, as its first bytes tell: UTF-16 and UTF-32
// begin with a byte-order mark or with '<' in their own width, anything else is read
// byte by byte (UTF-8, Latin-1).
struct CodeUnits {
  std::size_t width = 1;
  bool bigEndian = false;

  uint32_t At(const std::string& bytes, std::size_t i) const {
    uint32_t unit = 0;
    for (std::size_t k = 0; k < width; ++k) {
      const uint32_t byte = static_cast<unsigned char>(bytes[i + (bigEndian ? k : width - 1 - k)]);
      unit = unit << 8 | byte;
    }
    return unit;
  }
};

CodeUnits UnitsOf(const std::string& bytes) {
  const auto starts = [&](const char* prefix, std::size_t n) { return bytes.compare(0, n, prefix, n) == 0; };
  if (starts("\x00\x00\xFE\xFF", 4) || starts("\x00\x00\x00<", 4)) return {4, true};
  if (starts("\xFF\xFE\x00\x00", 4) || starts("<\x00\x00\x00", 4)) return {4, false};
  if (starts("\xFE\xFF", 2) || starts("\x00<", 2)) return {2, true};
  if (starts("\xFF\xFE", 2) || starts("<\x00", 2)) return {2, false};
  return {};
}

// This expat knows only the name characters of the editions before the fifth, which
// allows many more letters outside ASCII in names (and the loader follows the fifth).
// A token that expat refuses and that holds such a character is therefore left to a
// second strict reader that knows the present rules. The token is read in the
// program's own code units: in UTF-16 a letter such as U+435B has no byte above 0x7F.
bool NameRulesOnly(XML_Parser parser, const std::string& bytes) {
  if (XML_GetErrorCode(parser) != XML_ERROR_INVALID_TOKEN) return false;
  const XML_Index at = XML_GetCurrentByteIndex(parser);
  if (at < 0 || static_cast<std::size_t>(at) >= bytes.size()) return false;
  const CodeUnits units = UnitsOf(bytes);
  bool nonAscii = false;
  for (std::size_t i = static_cast<std::size_t>(at) / units.width * units.width;
       i + units.width <= bytes.size() && !nonAscii; i += units.width) {
    const uint32_t unit = units.At(bytes, i);
    if (unit == '>') break;
    nonAscii = unit >= 0x80;
  }
  return nonAscii && LibXml2Accepts(bytes);
}

std::string ExpatFault(const std::string& bytes) {
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (!parser) return "expat could not create a parser";
  // Nothing outside the file is read: no external subset, no parameter entity.
  XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
  std::string fault;
  if (XML_Parse(parser, bytes.data(), static_cast<int>(bytes.size()), XML_TRUE) != XML_STATUS_OK &&
      !NameRulesOnly(parser, bytes)) {
    char where[64];
    std::snprintf(where, sizeof where, " (line %lu, column %lu)",
                  static_cast<unsigned long>(XML_GetCurrentLineNumber(parser)),
                  static_cast<unsigned long>(XML_GetCurrentColumnNumber(parser)) + 1);
    fault = std::string("not well-formed XML to expat: ") + XML_ErrorString(XML_GetErrorCode(parser)) + where;
  }
  XML_ParserFree(parser);
  return fault;
}

bool ParseStamp(const char* text, uint32_t& value) {
  if (std::strlen(text) != 10 || text[0] != '0' || text[1] != 'x') return false;
  value = 0;
  for (int i = 2; i < 10; ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') value = value << 4 | static_cast<uint32_t>(c - '0');
    else if (c >= 'A' && c <= 'F') value = value << 4 | static_cast<uint32_t>(c - 'A' + 10);
    else return false;
  }
  return true;
}

// As `qelc verify` does it: the stamp is taken off a copy of Editor, and the CRC of
// that copy computed as a compile computes it.
std::string StampFault(const std::string& bytes) {
  qel::ProgramDocument loaded;
  std::string reason;
  if (!loaded.LoadBuffer(bytes.data(), bytes.size(), reason))
    return "the compiler's own loader refuses it: " + reason;
  pugi::xml_node editor = loaded->child("Editor");
  if (!editor) return "no Editor element at the top";
  pugi::xml_attribute stamp = editor.attribute("CRC");
  if (!stamp) return "Editor carries no CRC";
  uint32_t stored = 0;
  if (!ParseStamp(stamp.value(), stored))
    return std::string("the CRC '") + stamp.value() + "' is not 0x and eight upper-case hexadecimal digits";
  pugi::xml_document copy;
  pugi::xml_node unstamped = copy.append_copy(editor);
  unstamped.remove_attribute("CRC");
  const uint32_t computed = qel::ComputeProgramCrc(unstamped);
  if (computed == stored) return std::string();
  char numbers[64];
  std::snprintf(numbers, sizeof numbers, "stamped 0x%08X, computed 0x%08X", static_cast<unsigned>(stored),
                static_cast<unsigned>(computed));
  return std::string("the CRC does not verify: ") + numbers;
}

}  // namespace

std::string CompiledProgramFault(const std::string& bytes) {
  std::string fault = ExpatFault(bytes);
  if (fault.empty()) fault = StampFault(bytes);
  return fault;
}

bool LooksLikeXml(const std::string& bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) return true;
  if (n >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF))) return true;
  if (n >= 1 && p[0] == '<') return true;
  return n >= 2 && p[0] == 0 && p[1] == '<';
}

}  // namespace qeltest
