// A compiled program is written in its master's encoding and loses no character: what
// the encoding cannot carry goes out as a character reference (or between two CDATA
// sections), and the stamp verifies against the written file in every encoding.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "TestSupport.h"
#include "document/DocumentIO.h"
#include "document/DocumentSave.h"
#include "document/ProgramDocument.h"
#include "session/CQELCompilerBase.h"

using namespace qel;

namespace {

// U+00E9 (in ISO-8859-1), U+03A9 and U+20AC (not in it), U+1F600 (outside the BMP).
const std::string kMixed = "\xC3\xA9 \xCE\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80";
const std::string kLatinOnly = "\xC3\xA9\xC3\xBC";

// The master in UTF-8. Characters beyond ISO-8859-1 stand in text and attribute
// values only, where an 8-bit master can hold them as references; the unselected
// phase's name reaches the CDATA comment of the jump that replaces its test.
std::string Master(const std::string& declaration) {
  return declaration + "<!-- " + kLatinOnly + " -->\n<Editor audit=\"1\">\n\t<Harness>\n\t\t<QELFeatureCodes>\n"
         "\t\t\t<QELFeature name=\"F\"><![CDATA[P]]></QELFeature>\n\t\t</QELFeatureCodes>\n\t\t<Phases>\n"
         "\t\t\t<Phase name=\"P\"/>\n\t\t\t<Phase name=\"Q" + kMixed + "\"/>\n\t\t</Phases>\n\t</Harness>\n"
         "\t<Note t=\"" + kMixed + "\">" + kMixed + "<![CDATA[" + kLatinOnly + "]]><!--" + kLatinOnly +
         "--></Note>\n\t<Variables/>\n\t<Workflow>\n"
         "\t\t<Test cell=\"1\" phase=\"P\"><OnAbort next=\"2\"/></Test>\n"
         "\t\t<Test cell=\"2\" phase=\"Q" + kMixed + "\"><OnAbort next=\"1\"/></Test>\n"
         "\t\t<Test cell=\"3\" phase=\"P\"><OnAbort next=\"1\"/></Test>\n"
         "\t</Workflow>\n</Editor>\n";
}

// Code points of UTF-8 text (valid by construction).
template <class Each>
void ForEachCodePoint(const std::string& text, Each each) {
  for (std::size_t i = 0; i < text.size();) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    uint32_t cp = n == 1 ? b : b & (0xFF >> (n + 1));
    for (int k = 1; k < n; ++k) cp = cp << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    each(cp);
    i += static_cast<std::size_t>(n);
  }
}

std::string ToLatin1(const std::string& utf8) {
  std::string out;
  ForEachCodePoint(utf8, [&](uint32_t cp) {
    if (cp <= 0xFF) out += static_cast<char>(cp);
    else out += "&#" + std::to_string(cp) + ";";
  });
  return out;
}

std::string ToUtf16(const std::string& utf8, bool bigEndian) {
  std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  auto unit = [&](uint32_t u) {
    char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += bigEndian ? hi : lo;
    out += bigEndian ? lo : hi;
  };
  ForEachCodePoint(utf8, [&](uint32_t cp) {
    if (cp < 0x10000) return unit(cp);
    unit(0xD800 + ((cp - 0x10000) >> 10));
    unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
  });
  return out;
}

struct EncodingCase {
  const char* name;
  std::string master;
  pugi::xml_encoding encoding;
};

const EncodingCase kEncodings[] = {
    {"Utf8", Master("<?xml version=\"1.0\"?>\n"), pugi::encoding_utf8},
    {"Utf8WithBom", "\xEF\xBB\xBF" + Master("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"), pugi::encoding_utf8},
    {"Utf16LE", ToUtf16(Master("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"), false), pugi::encoding_utf16_le},
    {"Utf16BE", ToUtf16(Master("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"), true), pugi::encoding_utf16_be},
    {"Latin1", ToLatin1(Master("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n")), pugi::encoding_latin1},
};

// Everything an element holds as text, CDATA sections included, in order.
std::string TextOf(const pugi::xml_node& element) {
  std::string text;
  for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling())
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) text += child.value();
  return text;
}

class OutputEncoding : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(OutputEncoding, KeepsEveryCharacterAndTheStampVerifiesAgainstTheFile) {
  const EncodingCase& c = GetParam();
  const std::string master = qeltest::WriteTempFile(std::string("encoding/") + c.name + ".qel", c.master);
  const std::string output = master + ".zrf";
  CQELCompilerBase s;
  ASSERT_EQ(s.SetQELFileName(master), S_OK) << s.LogText();
  ASSERT_EQ(s.m_Doc.Encoding(), c.encoding);
  StringArray codes = StringArray::List({"F"});
  ASSERT_EQ(s.SetFeatureList(&codes), S_OK) << s.LogText();
  ASSERT_EQ(s.SetSaveFileName(output), S_OK);
  std::string status;
  ASSERT_EQ(s.CompileEx(status, ""), S_OK) << s.LogText();

  // Read back as any reader would, from the file alone.
  ProgramDocument loaded;
  std::string reason;
  ASSERT_TRUE(loaded.LoadFile(output, reason)) << reason;
  EXPECT_EQ(loaded.Encoding(), c.encoding);
  pugi::xml_node editor = loaded->child("Editor");
  pugi::xml_node note = editor.child("Note");
  EXPECT_EQ(std::string(note.attribute("t").value()), kMixed);
  EXPECT_EQ(TextOf(note), kMixed + kLatinOnly);
  EXPECT_EQ(std::string(note.last_child().value()), kLatinOnly) << "the comment";
  pugi::xml_node jump = editor.child("Workflow").child("Jump");
  ASSERT_TRUE(jump) << qeltest::ReadFile(output);
  EXPECT_NE(TextOf(jump.child("Comment")).find("Q" + kMixed), std::string::npos) << TextOf(jump.child("Comment"));

  // The stamp is that of the file as read, as a verifier computes it.
  EXPECT_TRUE(qeltest::StampMatchesProgram(editor));
}

INSTANTIATE_TEST_SUITE_P(Encodings, OutputEncoding, ::testing::ValuesIn(kEncodings),
                         [](const auto& info) { return std::string(info.param.name); });

// A group test that combines two phases into a new one, whose nets hold text beyond
// ASCII and the characters markup would escape outside CDATA.
std::string CombiningMaster(const std::string& declaration) {
  return declaration + "<Editor audit=\"1\">\n\t<Harness>\n\t\t<QELFeatureCodes>\n"
         "\t\t\t<QELFeature name=\"F\"><![CDATA[G1\nG2]]></QELFeature>\n\t\t</QELFeatureCodes>\n\t\t<Phases>\n"
         "\t\t\t<Phase name=\"G1\" group=\"G\"><GroupInfo><![CDATA[\n\t\t\t\t1,2,W" + kLatinOnly +
         ",Y\n\t\t\t\t5,6,W&<]],Y\n\t\t\t]]></GroupInfo></Phase>\n"
         "\t\t\t<Phase name=\"G2\" group=\"G\"><GroupInfo><![CDATA[\n\t\t\t\t2,3,W2,Y\n\t\t\t]]></GroupInfo></Phase>\n"
         "\t\t</Phases>\n\t</Harness>\n\t<Variables/>\n\t<Workflow>\n"
         "\t\t<Test cell=\"1\" group=\"G\" opts=\"Q\"><OnAbort next=\"1\"/></Test>\n"
         "\t</Workflow>\n</Editor>\n";
}

const EncodingCase kCombining[] = {
    {"Utf8", CombiningMaster("<?xml version=\"1.0\"?>\n"), pugi::encoding_utf8},
    {"Utf8WithBom", "\xEF\xBB\xBF" + CombiningMaster("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"),
     pugi::encoding_utf8},
    {"Utf16LE", ToUtf16(CombiningMaster("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"), false),
     pugi::encoding_utf16_le},
    {"Latin1", ToLatin1(CombiningMaster("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n")),
     pugi::encoding_latin1},
};

class CombinedNets : public ::testing::TestWithParam<EncodingCase> {};

// The new phase's nets are written as the library writes their nodes, in each
// encoding; the program in memory is the file, before and after its runs of nets are
// expanded into the nodes a reader walks.
TEST_P(CombinedNets, AreWrittenAsTheirNodesAndReadBackAsThem) {
  const EncodingCase& c = GetParam();
  const std::string master = qeltest::WriteTempFile(std::string("combined/") + c.name + ".qel", c.master);
  const std::string output = master + ".zrf";
  CQELCompilerBase s;
  ASSERT_EQ(s.SetQELFileName(master), S_OK) << s.LogText();
  StringArray codes = StringArray::List({"F"});
  ASSERT_EQ(s.SetFeatureList(&codes), S_OK) << s.LogText();
  ASSERT_EQ(s.SetSaveFileName(output), S_OK);
  std::string status;
  ASSERT_EQ(s.CompileEx(status, ""), S_OK) << s.LogText();
  // Only a document printed as UTF-8 holds its new nets as a run.
  EXPECT_EQ(s.m_Doc.NetRuns().size(), c.encoding == pugi::encoding_utf8 ? 1u : 0u);

  const std::string file = qeltest::ReadFile(output);
  EXPECT_EQ(file, s.m_Doc.Serialize());
  ProgramDocument loaded;
  std::string reason;
  ASSERT_TRUE(loaded.LoadFile(output, reason)) << reason;
  pugi::xml_node editor = loaded->child("Editor");
  pugi::xml_node created = editor.child("Harness").child("Phases").find_child_by_attribute("Phase", "name", "G");
  EXPECT_EQ(qeltest::Xml(created),
            "<Phase name=\"G\">"
            "\n\t\t\t<GroupInfo inst=\"\" sound=\"0\" link=\"\">\n\t\t\t"
            "<![CDATA[\n\t\t\t\t1,2,W" + kLatinOnly + ",Y\n\t\t\t\t2,3,W2,Y\n\t\t\t]]>\n\t\t</GroupInfo>"
            "\n\t\t\t<GroupInfo inst=\"\" sound=\"0\" link=\"\">\n\t\t\t"
            "<![CDATA[\n\t\t\t\t5,6,W&<]],Y\n\t\t\t]]>\n\t\t</GroupInfo>"
            "\n\t\n\t\t</Phase>");
  EXPECT_TRUE(qeltest::StampMatchesProgram(editor));

  s.m_Doc.ExpandNetRuns();
  EXPECT_TRUE(s.m_Doc.NetRuns().empty());
  EXPECT_EQ(s.m_Doc.Serialize(), file);
}

INSTANTIATE_TEST_SUITE_P(Encodings, CombinedNets, ::testing::ValuesIn(kCombining),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OutputEncoding, AMasterPathTheEncodingCannotCarryIsWrittenWithQuestionMarksInTheHeader) {
  // The header is the compiler's own comment: a comment holds no reference, and the
  // path is no part of the program, so the compile goes on rather than refuse.
  const std::string master = qeltest::WriteTempFile("encoding/\xCE\xA9-\xC3\xA9.qel", kEncodings[4].master);
  CQELCompilerBase s;
  ASSERT_EQ(s.SetQELFileName(master), S_OK) << s.LogText();
  StringArray codes = StringArray::List({"F"});
  ASSERT_EQ(s.SetFeatureList(&codes), S_OK) << s.LogText();
  ASSERT_EQ(s.SetSaveFileName(master + ".zrf"), S_OK);
  std::string status;
  ASSERT_EQ(s.CompileEx(status, ""), S_OK) << s.LogText();
  const std::string file = qeltest::ReadFile(master + ".zrf");
  const std::string inLatin1 = master.substr(0, master.size() - 9) + "?-\xE9.qel\n";
  EXPECT_NE(file.find("Source File:  " + inLatin1), std::string::npos) << file.substr(0, 200);
}

TEST(OutputEncoding, AnEarlierStampKeepsItsPlaceAndPlaysNoPartInTheNewOne) {
  std::string latin1 = kEncodings[4].master;
  const std::string tag = "<Editor audit=\"1\">";
  latin1.replace(latin1.find(tag), tag.size(), "<Editor audit=\"1\" CRC=\"0xDEADBEEF\" v=\"2\">");
  const std::string master = qeltest::WriteTempFile("encoding/earlier-stamp.qel", latin1);
  CQELCompilerBase s;
  ASSERT_EQ(s.SetQELFileName(master), S_OK) << s.LogText();
  StringArray codes = StringArray::List({"F"});
  ASSERT_EQ(s.SetFeatureList(&codes), S_OK) << s.LogText();
  ASSERT_EQ(s.SetSaveFileName(master + ".zrf"), S_OK);
  std::string status;
  ASSERT_EQ(s.CompileEx(status, ""), S_OK) << s.LogText();

  ProgramDocument loaded;
  std::string reason;
  ASSERT_TRUE(loaded.LoadFile(master + ".zrf", reason)) << reason;
  pugi::xml_node editor = loaded->child("Editor");
  std::string order;
  for (pugi::xml_attribute a = editor.first_attribute(); a; a = a.next_attribute()) order += std::string(a.name()) + " ";
  EXPECT_EQ(order, "audit CRC v ");
  EXPECT_TRUE(qeltest::StampMatchesProgram(editor));
}

// The 8-bit writer over small documents built in memory: what it writes, and that the
// text it claims a reader finds is what a reader finds.
struct Latin1Case {
  const char* name;
  const char* xml;       // UTF-8, parsed into the document
  const char* written;   // the element as written in ISO-8859-1 (nullptr: refused)
  const char* refusal;   // a part of the refusal's text
};

const Latin1Case kLatin1[] = {
    {"text", "<E>a\xCE\xA9" "b\xC3\xA9</E>", "<E>a&#937;b\xE9</E>", nullptr},
    {"attribute", "<E a=\"\xE2\x82\xAC&quot;\"/>", "<E a=\"&#8364;&quot;\"/>", nullptr},
    {"cdata_split_around_a_reference", "<E><![CDATA[a<\xCE\xA9\xCE\xA9]>b]]></E>",
     "<E><![CDATA[a<]]>&#937;&#937;<![CDATA[]>b]]></E>", nullptr},
    {"cdata_of_one_unencodable_character", "<E><![CDATA[\xCE\xA9]]></E>", "<E>&#937;</E>", nullptr},
    {"empty_cdata_stays", "<E><![CDATA[]]></E>", "<E><![CDATA[]]></E>", nullptr},
    {"cdata_holding_brackets_before_the_reference", "<E><![CDATA[x]]\xCE\xA9]]></E>",
     "<E><![CDATA[x]]]]>&#937;</E>", nullptr},
    {"comment", "<E><!--\xCE\xA9--></E>", nullptr, "U+03A9 in a comment"},
    {"processing_instruction", "<E><?pi \xE2\x82\xAC?></E>", nullptr, "U+20AC in a processing instruction"},
    {"element_name", "<\xCE\xA9/>", nullptr, "U+03A9 in an element or attribute name"},
    {"latin1_comment_is_fine", "<E><!--\xC3\xA9--></E>", "<E><!--\xE9--></E>", nullptr},
};

class Latin1Writing : public ::testing::TestWithParam<Latin1Case> {};

TEST_P(Latin1Writing, WritesReferencesOrRefuses) {
  const Latin1Case& c = GetParam();
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(c.xml, DocumentParseOptions()));
  std::string bytes;
  struct Into : DocumentOutput {
    std::string& out;
    explicit Into(std::string& o) : out(o) {}
    void write(const void* d, std::size_t n) override { out.append(static_cast<const char*>(d), n); }
  } into(bytes);
  std::string error;
  bool written = WriteDocument(doc, pugi::encoding_latin1, false, into, pugi::xml_node(), error);
  if (!c.written) {
    EXPECT_FALSE(written);
    EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
    return;
  }
  ASSERT_TRUE(written) << error;
  EXPECT_EQ(bytes, std::string(c.written) + "\n");

  // A reader of those bytes prints the element as PrintAsRead said it would.
  std::string declared = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + bytes;
  pugi::xml_document again;
  ASSERT_TRUE(again.load_buffer(declared.data(), declared.size(), DocumentParseOptions()));
  std::string asRead;
  struct Text : pugi::xml_writer {
    std::string& out;
    explicit Text(std::string& o) : out(o) {}
    void write(const void* d, std::size_t n) override { out.append(static_cast<const char*>(d), n); }
  } text(asRead);
  PrintAsRead(doc.document_element(), pugi::encoding_latin1, text);
  EXPECT_EQ(asRead, SerializeNode(again.document_element()));
}

INSTANTIATE_TEST_SUITE_P(Cases, Latin1Writing, ::testing::ValuesIn(kLatin1),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
