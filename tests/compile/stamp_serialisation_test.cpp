// The output stage writes the document once and patches the CRC into those bytes.
// Whatever the layout of Editor's start tag, the file must be exactly the document as
// stamped, and the stamp exactly the CRC of Editor as it stood before stamping.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "TestSupport.h"
#include "compile/Crc32.h"
#include "document/DocumentIO.h"
#include "document/ProgramDocument.h"
#include "session/CQELCompilerBase.h"

using namespace qel;

namespace {

using qeltest::kSmallProgramBody;

struct StampCase {
  const char* name;
  std::string master;
  const char* earlierStamp;  // the master's CRC value, or null
};

std::string Indented(const std::string& startTag) {
  return "<?xml version=\"1.0\"?>\n<!-- header -->\n" + startTag + "\n" + kSmallProgramBody + "</Editor>\n";
}

std::string OneLine(const std::string& startTag) {
  std::string body = kSmallProgramBody;
  std::string flat;
  for (char c : body)
    if (c != '\n' && c != '\t') flat += c;
  return "<!-- header -->\n" + startTag + flat + "</Editor>";
}

const StampCase kCases[] = {
    {"new_stamp_after_the_attributes", Indented("<Editor audit=\"1\" version=\"4\">"), nullptr},
    {"earlier_stamp_first", Indented("<Editor CRC=\"0xDEADBEEF\" audit=\"1\">"), "0xDEADBEEF"},
    {"earlier_stamp_in_the_middle_of_another_width", Indented("<Editor audit=\"1\" CRC=\"12\" v=\"2\">"), "12"},
    {"attribute_whose_value_looks_like_a_stamp",
     Indented("<Editor note=' CRC=\"0x00000000\"' XCRC=\"0x00000000\" audit=\"1\">"), nullptr},
    {"line_break_inside_an_attribute_value", Indented("<Editor note=\"a&#10;b\" audit=\"1\">"), nullptr},
    {"greater_than_inside_an_attribute_value", Indented("<Editor note=\"a>b\" audit=\"1\">"), nullptr},
    {"child_on_the_start_tag_line", "<!-- header -->\n<Editor audit=\"1\"><Extra/>\n" + std::string(kSmallProgramBody) + "</Editor>\n",
     nullptr},
    // The master has no line break inside Editor; the first one is the compile's own,
    // in front of the closing tag of Variables.
    {"flat_editor", OneLine("<Editor audit=\"1\">"), nullptr},
    {"flat_editor_earlier_stamp", OneLine("<Editor CRC=\"0x1\" audit=\"1\">"), "0x1"},
    {"byte_order_mark", "\xEF\xBB\xBF" + Indented("<Editor audit=\"1\">"), nullptr},
    // Larger than the file's write buffer: the stamp is patched into bytes already
    // written out, not into the buffer.
    {"larger_than_the_write_buffer",
     Indented("<Editor audit=\"1\">\n\t<Pad>" + std::string(600000, 'x') + "</Pad>"), nullptr},
    // Line breaks of carriage returns alone, which the load turns into line feeds.
    {"carriage_return_line_breaks", "<!-- header -->\r<Editor audit=\"1\">\r" + std::string(kSmallProgramBody) + "</Editor>\r",
     nullptr},
    // A carriage return that survives the load, as a reference in text: the first pass
    // gives up at it, the text is normalised and the second pass stamps.
    {"carriage_return_reference_in_text",
     Indented("<Editor audit=\"1\">\n\t<Note>a&#13;b&#13;</Note>"), nullptr},
};

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class Stamp : public ::testing::TestWithParam<StampCase> {};

TEST_P(Stamp, FileIsTheStampedDocumentAndTheStampCoversEditorAsItStood) {
  const StampCase& c = GetParam();
  std::string master = qeltest::WriteTempFile(std::string("stamp/") + c.name + ".qel", c.master);
  std::string output = master + ".zrf";
  CQELCompilerBase s;
  ASSERT_EQ(s.SetQELFileName(master), S_OK) << s.LogText();
  StringArray codes = StringArray::List({"F1"});
  ASSERT_EQ(s.SetFeatureList(&codes), S_OK);
  ASSERT_EQ(s.SetSaveFileName(output), S_OK);
  std::string status;
  ASSERT_EQ(s.CompileEx(status, ""), S_OK) << s.LogText();

  std::string file = qeltest::ReadFile(output);
  // The file holds the document in memory exactly.
  EXPECT_EQ(file, s.m_Doc.Serialize());

  // The stamp is the CRC of Editor with the attribute as the master program had it.
  ProgramDocument loaded;
  std::string reason;
  ASSERT_TRUE(loaded.LoadBuffer(file.data(), file.size(), reason)) << reason;
  pugi::xml_node editor = loaded->document_element();
  std::string stamp = editor.attribute("CRC").value();
  if (c.earlierStamp)
    editor.attribute("CRC").set_value(c.earlierStamp);
  else
    editor.remove_attribute("CRC");
  char expected[16];
  std::snprintf(expected, sizeof expected, "0x%08X", ComputeProgramCrc(editor));
  EXPECT_EQ(stamp, expected);
  EXPECT_EQ(Count(file, "0x00000000"), Count(c.master, "0x00000000")) << "no placeholder left behind";
}

INSTANTIATE_TEST_SUITE_P(Layouts, Stamp, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StampEncoding, DocumentInAnotherEncodingIsStampedOverItsUtf8Text) {
  // Written in UTF-16: the CRC text is the UTF-8 serialisation, the file is not.
  std::string utf8 = Indented("<Editor audit=\"1\" name=\"T\xC3\xBCr\">");
  std::string utf16 = "\xFF\xFE";
  for (unsigned char ch : std::string("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n") + utf8.substr(utf8.find('\n') + 1)) {
    // Only ASCII and the two bytes of one Latin letter: widen by hand.
    utf16 += static_cast<char>(ch);
    utf16 += '\0';
  }
  // Replace the widened UTF-8 pair of the u-umlaut with its UTF-16 unit.
  std::string pair = std::string("\xC3\0\xBC\0", 4);
  utf16.replace(utf16.find(pair), pair.size(), std::string("\xFC\0", 2));

  std::string master = qeltest::WriteTempFile("stamp/utf16.qel", utf16);
  CQELCompilerBase s;
  ASSERT_EQ(s.SetQELFileName(master), S_OK) << s.LogText();
  StringArray codes = StringArray::List({"F1"});
  ASSERT_EQ(s.SetFeatureList(&codes), S_OK);
  ASSERT_EQ(s.SetSaveFileName(master + ".zrf"), S_OK);
  std::string status;
  ASSERT_EQ(s.CompileEx(status, ""), S_OK) << s.LogText();

  std::string file = qeltest::ReadFile(master + ".zrf");
  EXPECT_EQ(file, s.m_Doc.Serialize());
  pugi::xml_node editor = s.m_Doc->document_element();
  EXPECT_TRUE(qeltest::StampMatchesProgram(editor));
}

}  // namespace
