// The strict check every compiled program of the suite goes through must itself tell
// a sound program from a broken one, or it would pass anything.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "OutputCheck.h"
#include "compile/Crc32.h"
#include "document/DocumentIO.h"

namespace {

// A program stamped as a compile stamps it, around `body` (the text inside Editor).
std::string Stamped(const std::string& body, const std::string& prolog = "<?xml version=\"1.0\"?>\n") {
  const std::string unstamped = "<Editor audit=\"1\">\n" + body + "</Editor>";
  // Parsed by the XML library alone: some bodies are ill-formed on purpose, and
  // loading would refuse them.
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_buffer(unstamped.data(), unstamped.size(), qel::DocumentParseOptions()));
  char crc[16];
  std::snprintf(crc, sizeof crc, "0x%08X", static_cast<unsigned>(qel::ComputeProgramCrc(doc.child("Editor"))));
  return prolog + "<Editor audit=\"1\" CRC=\"" + crc + "\">\n" + body + "</Editor>\n";
}

// The same program in UTF-16 with its byte-order mark, as a compile writes a master
// read in UTF-16; `program` declares that encoding.
std::string InUtf16(const std::string& program, pugi::xml_encoding encoding) {
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_buffer(program.data(), program.size(), qel::DocumentParseOptions() | pugi::parse_declaration,
                              pugi::encoding_utf8));
  std::ostringstream out;
  doc.save(out, "", pugi::format_raw | pugi::format_write_bom, encoding);
  return out.str();
}

const char kUtf16Prolog[] = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n";

TEST(CompiledProgramFault, AcceptsAStampedWellFormedProgram) {
  EXPECT_EQ(qeltest::CompiledProgramFault(Stamped("\t<Variables/>\n")), "");
  EXPECT_EQ(qeltest::CompiledProgramFault(Stamped("\t<V val=\"\xC3\xA9\"/>\n", "<!-- header -->\n")), "");
  // Names of letters that only the present edition of XML 1.0 allows (U+435B), which
  // the loader accepts, so a compile can write them.
  EXPECT_EQ(qeltest::CompiledProgramFault(Stamped("\t<?\xE4\x8D\x9B x?>\n\t<\xE4\x8D\x9B/>\n")), "");
  // Also in UTF-16, where such a letter has no byte above 0x7F.
  const std::string names = Stamped("\t<?\xE4\x8D\x9B x?>\n\t<V \xE4\x8D\x9B=\"1\"/>\n", kUtf16Prolog);
  for (pugi::xml_encoding encoding : {pugi::encoding_utf16_le, pugi::encoding_utf16_be}) {
    const std::string program = InUtf16(names, encoding);
    ASSERT_GT(program.size(), names.size());
    EXPECT_EQ(qeltest::CompiledProgramFault(program), "") << "encoding " << encoding;
  }
}

struct FaultCase {
  const char* name;
  std::string bytes;
  const char* fault;  // a part of the reason given
};

TEST(CompiledProgramFault, NamesWhatIsWrong) {
  const std::string good = Stamped("\t<Variables/>\n");
  std::string changed = good;
  changed.replace(changed.find("Variables"), 9, "Variablez");
  const FaultCase cases[] = {
      {"a comment holding --", "<!-- a -- b -->\n" + good, "not well-formed XML to expat"},
      {"a control character", Stamped("\t<V val=\"a\x08" "b\"/>\n"), "not well-formed XML to expat"},
      {"a byte that is no UTF-8", Stamped("\t<V>\xFF</V>\n"), "not well-formed XML to expat"},
      {"a name starting with a non-letter outside ASCII", Stamped("\t<\xC2\xB7V/>\n"), "not well-formed XML to expat"},
      {"the same in UTF-16", InUtf16(Stamped("\t<\xC2\xB7V/>\n", kUtf16Prolog), pugi::encoding_utf16_le),
       "not well-formed XML to expat"},
      {"an undefined entity", Stamped("\t<V>&undefined;</V>\n"), "not well-formed XML to expat"},
      {"text after the root", good + "junk\n", "not well-formed XML to expat"},
      {"changed after the stamp", changed, "the CRC does not verify"},
      {"no stamp", "<Editor>\n<V/>\n</Editor>\n", "carries no CRC"},
      {"a stamp in lower case", "<Editor CRC=\"0xabcdef12\">\n<V/>\n</Editor>\n", "is not 0x and eight"},
      {"another root", "<Program CRC=\"0x00000000\"/>\n", "no Editor element"},
  };
  for (const FaultCase& c : cases) {
    const std::string fault = qeltest::CompiledProgramFault(c.bytes);
    EXPECT_NE(fault.find(c.fault), std::string::npos) << c.name << ": " << fault;
  }
}

}  // namespace
