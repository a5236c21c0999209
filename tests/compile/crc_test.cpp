/*
 * Checks the fast CRC-32 routine against known values and a slow table walk, then the rule that
 * cuts a serialised Editor element down to its covered text. The last test joins the two on parsed
 * documents.
 */
#include <gtest/gtest.h>

#include <random>

#include "compile/Crc32.h"

using namespace qel;

namespace {

// The plain byte-at-a-time table walk, kept here as the reference for the fast routine.
uint32_t ReferenceCrc(const std::string& s) {
  uint32_t table[256];
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    // The reversed polynomial goes with right shifts, low bit first, so the walk over the string
    // shifts right as well.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : s) c = (c >> 8) ^ table[(c ^ b) & 0xFF];
  return c ^ 0xFFFFFFFFu;
}

TEST(Crc32, KnownValues) {
  EXPECT_EQ(Crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(Crc32(""), 0x00000000u);
  EXPECT_EQ(Crc32("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
}

TEST(Crc32, MatchesByteWiseTableForEveryLengthAndAlignment) {
  std::mt19937 rng(7);
  std::string data(300, '\0');
  for (char& c : data) c = static_cast<char>(rng());
  // The step of 13 is odd, so the lengths 0, 13, 26 and so on leave differing remainders modulo 8.
  for (std::size_t offset = 0; offset < 8; ++offset)
    for (std::size_t length = 0; length + offset <= data.size(); length += 13) {
      std::string piece = data.substr(offset, length);
      ASSERT_EQ(Crc32(piece), ReferenceCrc(piece)) << offset << " " << length;
    }
}

TEST(CrcText, CutsStartTagLineAndEndTag) {
  struct {
    const char* serialised;
    const char* covered;
  } cases[] = {
      {"<Editor a=\"1\">\n\t<X/>\n</Editor>", "\t<X/>\n"},
      {"<Editor><X/></Editor>", "<Editor><X/>"},  // no line feed: nothing cut at the front
      {"<Editor/>", ""},
      {"<Editor>\n</Editor>", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CrcText(c.serialised), c.covered) << c.serialised;
}

TEST(ProgramCrc, StartTagAttributesAreOutsideInAnIndentedDocument) {
  pugi::xml_document a, b;
  // By default pugixml drops text that is only white space; the flag keeps the line feed that ends
  // the start tag's line, where the cut is made.
  a.load_string("<Editor CRC=\"0x1\" x=\"1\">\n\t<Y>t</Y>\n</Editor>", pugi::parse_default | pugi::parse_ws_pcdata);
  b.load_string("<Editor CRC=\"0xFFFF\">\n\t<Y>t</Y>\n</Editor>", pugi::parse_default | pugi::parse_ws_pcdata);
  EXPECT_EQ(ComputeProgramCrc(a.document_element()), ComputeProgramCrc(b.document_element()));
  EXPECT_EQ(ComputeProgramCrc(a.document_element()), Crc32("\t<Y>t</Y>\n"));
}

}  // namespace
