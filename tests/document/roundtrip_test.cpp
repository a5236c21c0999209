#include <gtest/gtest.h>

#include <filesystem>

#include "TestSupport.h"
#include "document/DocumentIO.h"
#include "document/DocumentSave.h"
#include "document/ProgramDocument.h"

using namespace qel;

namespace {

// A realistic master program: declaration, comments, a processing instruction,
// CDATA sections with tabs and CR LF-free line breaks, entities, empty elements.
const std::string kMaster =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!-- header placeholder -->\n"
    "<?editor build=\"7\"?>\n"
    "<Editor audit=\"1\" name=\"Door &amp; seat\">\n"
    "\t<Harness>\n"
    "\t\t<Phases>\n"
    "\t\t\t<Phase name=\"P1\" station=\"S1\" bin=\"A\">\n"
    "\t\t\t\t<GroupInfo inst=\"\" sound=\"0\" link=\"\"><![CDATA[\n\t\t\t\t3,40,W5,x\n\t\t\t]]></GroupInfo>\n"
    "\t\t\t</Phase>\n"
    "\t\t</Phases>\n"
    "\t\t<!-- fixtures follow -->\n"
    "\t\t<Fixtures/>\n"
    "\t</Harness>\n"
    "\t<Notes>  two spaces &lt;kept&gt;  </Notes>\n"
    "</Editor>\n";

std::string SaveAgain(const std::string& bytes) {
  ProgramDocument loaded;
  std::string reason;
  EXPECT_TRUE(loaded.LoadBuffer(bytes.data(), bytes.size(), reason)) << reason;
  if (!loaded) return {};
  return SerializeDocument(*loaded, loaded.Encoding(), loaded.HadBom());
}

TEST(RoundTrip, RealisticDocumentComesBackByteForByte) { EXPECT_EQ(SaveAgain(kMaster), kMaster); }

TEST(RoundTrip, DocumentedNormalisations) {
  // Empty elements in the short form, CR LF read as LF, blank lines outside the root
  // dropped (each top-level node on its own line).
  const std::string in = "<?xml version=\"1.0\"?>\r\n\r\n<!--c-->\r\n<Editor><A></A>\r\n</Editor>";
  // The line break after the empty element is inside the root, so it stays as text, while the one
  // after the root is added by the serializer: the input ends without it.
  EXPECT_EQ(SaveAgain(in), "<?xml version=\"1.0\"?>\n<!--c-->\n<Editor><A/>\n</Editor>\n");
}

TEST(RoundTrip, Latin1IsWrittenBackInLatin1) {
  const std::string in =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<Editor name=\"Gr\xFC\xDF\"><![CDATA[\xE9t\xE9]]></Editor>\n";
  ProgramDocument loaded;
  std::string reason;
  ASSERT_TRUE(loaded.LoadBuffer(in.data(), in.size(), reason)) << reason;
  EXPECT_STREQ(loaded->document_element().attribute("name").value(), "Gr\xC3\xBC\xC3\x9F")
      << "inside, the text is UTF-8";
  EXPECT_EQ(SerializeDocument(*loaded, loaded.Encoding(), loaded.HadBom()), in);
}

TEST(RoundTrip, Utf16WithByteOrderMarkStaysUtf16) {
  const std::u16string text = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<Editor a=\"\u00E9\u4E2D\"/>\n";
  std::string in("\xFF\xFE", 2);
  for (char16_t c : text) {
    in += static_cast<char>(c & 0xFF);
    in += static_cast<char>(c >> 8);
  }
  ProgramDocument loaded;
  std::string reason;
  ASSERT_TRUE(loaded.LoadBuffer(in.data(), in.size(), reason)) << reason;
  EXPECT_STREQ(loaded->document_element().attribute("a").value(), "\xC3\xA9\xE4\xB8\xAD");
  EXPECT_EQ(SerializeDocument(*loaded, loaded.Encoding(), loaded.HadBom()), in);
}

TEST(RoundTrip, Utf8ByteOrderMarkIsKept) {
  const std::string in = "\xEF\xBB\xBF<Editor a=\"\xC3\xA9\"/>\n";
  EXPECT_EQ(SaveAgain(in), in);
}

TEST(RoundTrip, ExternalEntitiesAreNeverRead) {
  // A reference to an external entity is refused: the entity is never read, and
  // the document cannot be loaded without it.
  std::string secret = qeltest::WriteTempFile("roundtrip/secret.txt", "TOPSECRET");
  const std::string in = "<!DOCTYPE Editor [<!ENTITY x SYSTEM \"file://" + secret +
                         "\">]>\n<Editor>&x;</Editor>\n";
  ProgramDocument loaded;
  std::string reason;
  EXPECT_FALSE(loaded.LoadBuffer(in.data(), in.size(), reason));
  EXPECT_EQ(reason, "Reference to the external entity 'x', which is never read (line 2, column 12)");
  EXPECT_FALSE(loaded.Get());
}

// A carriage return from a reference in text is written back as "&#13;" wherever the
// text stands: after markup whose content holds the characters that end other markup.
struct TextAfter {
  const char* name;
  const char* before;  // what precedes the text in the element
};

class CarriageReturnInText : public ::testing::TestWithParam<TextAfter> {};

TEST_P(CarriageReturnInText, IsWrittenAsAReference) {
  const std::string xml = std::string("<E>") + GetParam().before + "a&#13;b</E>";
  const std::string expected = std::string("<E>") + GetParam().before + "a&#13;b</E>\n";
  EXPECT_EQ(SaveAgain(xml), expected);
  EXPECT_EQ(SaveAgain(expected), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Places, CarriageReturnInText,
    ::testing::Values(TextAfter{"AtTheStart", ""}, TextAfter{"AfterAnElement", "<A/>"},
                      TextAfter{"AfterAnEndTag", "<A>t</A>"},
                      TextAfter{"AfterAGreaterThanInAValue", "<A v=\"x>y\" w=\"&quot;\"/>"},
                      TextAfter{"AfterAComment", "<!-- a > b - -->"},
                      TextAfter{"AfterAnEmptyComment", "<!---->"},
                      TextAfter{"AfterAnInstruction", "<?p a > b ? c?>"},
                      TextAfter{"AfterACDataSection", "<![CDATA[x > ]] ]> ]]]]>"},
                      TextAfter{"AfterAnEmptyCDataSection", "<![CDATA[]]>"}),
    [](const ::testing::TestParamInfo<TextAfter>& info) { return std::string(info.param.name); });

// In a CDATA section, a comment or an instruction no reference may stand: a carriage
// return there is left to the save's normalisation, not written as "&#13;".
TEST(RoundTrip, CarriageReturnOutsideTextIsNoReference) {
  ProgramDocument loaded;
  std::string reason;
  const std::string xml = "<E><![CDATA[c]]><!--m--><?p d?></E>";
  ASSERT_TRUE(loaded.LoadBuffer(xml.data(), xml.size(), reason)) << reason;
  pugi::xml_node e = loaded->child("E");
  e.first_child().set_value("c\rd");
  e.first_child().next_sibling().set_value("m\rn");
  e.last_child().set_value("d\re");
  EXPECT_EQ(SerializeDocument(*loaded, pugi::encoding_utf8, false), "<E><![CDATA[c\rd]]><!--m\rn--><?p d\re?></E>\n");
  NormalizeLineBreaks(*loaded);
  EXPECT_EQ(SerializeDocument(*loaded, pugi::encoding_utf8, false), "<E><![CDATA[c\nd]]><!--m\nn--><?p d\ne?></E>\n");
}

TEST(AtomicWrite, ReplacesTheTargetAndLeavesNoTemporary) {
  std::string dir = qeltest::TempDir() + "/atomic";
  std::filesystem::create_directories(dir);
  std::string target = dir + "/out.zrf";
  qeltest::WriteTempFile("atomic/out.zrf", "old");
  EXPECT_EQ(WriteFileAtomically(target, "new content"), S_OK);
  EXPECT_EQ(qeltest::ReadFile(target), "new content");
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir)) {
    (void)e;
    ++entries;
  }
  // The one entry is the target; a temporary left beside it would make two.
  EXPECT_EQ(entries, 1);
}

TEST(AtomicWrite, FailureLeavesTheExistingFileAndReportsTheCode) {
  std::string target = qeltest::TempDir() + "/no-such-dir/out.zrf";
  EXPECT_EQ(WriteFileAtomically(target, "x"), static_cast<HRESULT>(0x80070003u));
  // A directory in the way of the target: the old directory stays, nothing is left.
  std::string dir = qeltest::TempDir() + "/blocked";
  std::filesystem::create_directories(dir + "/out.zrf");
  HRESULT hr = WriteFileAtomically(dir + "/out.zrf", "x");
  EXPECT_TRUE(FAILED(hr));
  EXPECT_TRUE(std::filesystem::is_directory(dir + "/out.zrf"));
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir)) {
    (void)e;
    ++entries;
  }
  // Here the one entry is the blocking directory itself.
  EXPECT_EQ(entries, 1);
}

}  // namespace
