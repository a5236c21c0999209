// A character reference keeps its meaning through a compile: a carriage return that
// a master program writes as "&#13;" or "&#xD;" in text or in an attribute value is
// written back as "&#13;" (a reader turns every literal line break into a line feed,
// so only a reference keeps it), in every encoding; literal line breaks are the only
// ones a reader normalises. The stamp verifies over what a reader of the file finds.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "OutputCheck.h"
#include "TestSupport.h"
#include "compile/Crc32.h"
#include "document/DocumentIO.h"
#include "document/ProgramDocument.h"
#include "session/CQELCompilerBase.h"

using namespace qel;

namespace {

// One feature, one phase with a station and a bin, one test of it, and an element no
// pass touches.
std::string Master(const std::string& declaration, const std::string& untouched) {
  return declaration +
         "<Editor audit=\"1\"><Harness><QELFeatureCodes><QELFeature name=\"F\"><![CDATA[P]]></QELFeature>"
         "</QELFeatureCodes><Phases><Phase name=\"P\" station=\"S\" bin=\"B\"><GroupInfo><![CDATA[1,2,W,x]]>"
         "</GroupInfo></Phase></Phases></Harness><Variables/>"
         "<Workflow><Test cell=\"1\" phase=\"P\"><OnAbort next=\"1\"/></Test></Workflow>" +
         untouched + "</Editor>";
}

// The bytes of one code unit of a wide encoding: 2 or 4 of them, in either order.
int UnitSize(pugi::xml_encoding e) {
  if (e == pugi::encoding_utf16_le || e == pugi::encoding_utf16_be) return 2;
  if (e == pugi::encoding_utf32_le || e == pugi::encoding_utf32_be) return 4;
  return 1;
}

// UTF-8 text in `encoding` (without a byte-order mark).
std::string Encode(const std::string& utf8, pugi::xml_encoding encoding) {
  if (encoding == pugi::encoding_utf8) return utf8;
  const int size = UnitSize(encoding);
  const bool little = encoding == pugi::encoding_utf16_le || encoding == pugi::encoding_utf32_le;
  std::string bytes;
  auto unit = [&](std::uint32_t v) {
    for (int k = 0; k < size; ++k) bytes += static_cast<char>((v >> (8 * (little ? k : size - 1 - k))) & 0xFF);
  };
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned char b = static_cast<unsigned char>(utf8[i]);
    const int length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    std::uint32_t c = length == 1 ? b : b & (0x3F >> (length - 1));
    for (int k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += static_cast<std::size_t>(length);
    if (size == 1) {
      bytes += static_cast<char>(c);  // ISO-8859-1: the texts here fit
    } else if (size == 2 && c >= 0x10000) {
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      unit(c);
    }
  }
  return bytes;
}

struct Encoding {
  const char* name;
  pugi::xml_encoding encoding;
  const char* declared;
};

class CharacterReferences : public ::testing::TestWithParam<Encoding> {};

TEST_P(CharacterReferences, KeepTheirCarriageReturnsThroughACompile) {
  const Encoding& e = GetParam();
  const std::string declaration = std::string("<?xml version=\"1.0\" encoding=\"") + e.declared + "\"?>\n";
  const std::string untouched =
      "<Note t=\"a&#13;b&#xD;&#xA;c\">x&#13;y&#xD;&#xA;z\r\nliteral\rbreaks<![CDATA[c\r\nd]]></Note>";
  const std::string bom = UnitSize(e.encoding) > 1 ? Encode("\xEF\xBB\xBF", e.encoding) : "";
  auto s = qeltest::LoadSession(bom + Encode(Master(declaration, untouched), e.encoding), LEVEL_ALL,
                                std::string("references/") + e.name + ".qel");
  StringArray codes = StringArray::List({"F"});
  ASSERT_EQ(s->SetFeatureList(&codes), S_OK) << s->LogText();
  // expat reads no UTF-32, so such a program is not named as one for the suite's own
  // check of every compiled program; the stamp is checked below for every encoding.
  const bool utf32 = e.encoding == pugi::encoding_utf32_le || e.encoding == pugi::encoding_utf32_be;
  const std::string out = qeltest::TempDir() + "/references/" + e.name + (utf32 ? ".utf32" : ".zrf");
  ASSERT_EQ(s->SetSaveFileName(out), S_OK);
  std::string status;
  ASSERT_EQ(s->CompileEx(status, ""), S_OK) << s->LogText();
  const std::string file = qeltest::ReadFile(out);

  // As written: the references stay references, the literal breaks are line feeds.
  const std::string written =
      "<Note t=\"a&#13;b&#13;&#10;c\">x&#13;y&#13;\nz\nliteral\nbreaks<![CDATA[c\nd]]></Note>";
  EXPECT_NE(file.find(Encode(written, e.encoding)), std::string::npos);

  // As read again: the same characters as in the master program.
  ProgramDocument loaded;
  std::string reason;
  ASSERT_TRUE(loaded.LoadBuffer(file.data(), file.size(), reason)) << reason;
  pugi::xml_node note = loaded->child("Editor").child("Note");
  EXPECT_STREQ(note.attribute("t").value(), "a\rb\r\nc");
  EXPECT_STREQ(note.first_child().value(), "x\ry\r\nz\nliteral\nbreaks");
  EXPECT_STREQ(note.last_child().value(), "c\nd");
  pugi::xml_node editor = loaded->child("Editor");
  const std::string stamp = editor.attribute("CRC").value();
  editor.remove_attribute("CRC");
  char computed[16];
  std::snprintf(computed, sizeof computed, "0x%08X", ComputeProgramCrc(editor, loaded.Encoding()));
  EXPECT_EQ(stamp, computed);
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, CharacterReferences,
    ::testing::Values(Encoding{"Utf8", pugi::encoding_utf8, "UTF-8"},
                      Encoding{"Utf16Le", pugi::encoding_utf16_le, "UTF-16"},
                      Encoding{"Utf16Be", pugi::encoding_utf16_be, "UTF-16"},
                      Encoding{"Utf32Le", pugi::encoding_utf32_le, "UTF-32"},
                      Encoding{"Utf32Be", pugi::encoding_utf32_be, "UTF-32"},
                      Encoding{"Latin1", pugi::encoding_latin1, "ISO-8859-1"}),
    [](const ::testing::TestParamInfo<Encoding>& info) { return std::string(info.param.name); });

}  // namespace
