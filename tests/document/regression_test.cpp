// Faults found by fuzzing the loader: documents that the XML parser lets through
// although they are not XML, and text that does not read back as it was written.
#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"
#include "document/DocumentIO.h"
#include "document/DocumentSave.h"
#include "document/ProgramDocument.h"
#include "session/CQELCompilerBase.h"

using namespace qel;

namespace {

struct Refused {
  const char* xml;
  const char* reason;
};

class NotXml : public ::testing::TestWithParam<Refused> {};

TEST_P(NotXml, IsRefusedWithItsReason) {
  const Refused& c = GetParam();
  ProgramDocument loaded;
  std::string reason;
  EXPECT_FALSE(loaded.LoadBuffer(c.xml, std::char_traits<char>::length(c.xml), reason));
  EXPECT_EQ(reason, c.reason);
  EXPECT_FALSE(loaded.Get());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NotXml,
    ::testing::Values(
        Refused{"<Editor audit=\"1\"/><Editor/>", "More than one root element (line 1, column 20)"},
        Refused{"<Edbtro/>\n<Editor audit=\"1\"><Harness/></Editor>", "More than one root element (line 2, column 1)"},
        Refused{"<Editor/><![CDATA[x]]>", "Text outside the root element (line 1, column 10)"},
        Refused{"<Editor audit=\"1\" audit=\"0\"/>", "Duplicate attribute 'audit' in element 'Editor' (line 1, column 19)"},
        Refused{"<Editor><Harness><Phases><Phase name=\"A\" bin=\"1\" name=\"B\"/></Phases></Harness></Editor>",
                "Duplicate attribute 'name' in element 'Phase' (line 1, column 50)"},
        // A long attribute list is checked another way than a short one.
        Refused{"<Editor a1=\"\" a2=\"\" a3=\"\" a4=\"\" a5=\"\" a6=\"\" a7=\"\" a8=\"\" a9=\"\" a10=\"\" "
                "a11=\"\" a12=\"\" a13=\"\" a14=\"\" a15=\"\" a16=\"\" a17=\"\" a3=\"x\"/>",
                "Duplicate attribute 'a3' in element 'Editor' (line 1, column 119)"}));

TEST(NotXml, StillLoadsWhatIsXml) {
  // Comments, a declaration, a document type and processing instructions beside the
  // root are fine, and attributes that differ only in case are two attributes.
  const std::string xml =
      "<?xml version=\"1.0\"?>\n<!-- c -->\n<!DOCTYPE Editor>\n<?pi x?>\n<Editor a=\"1\" A=\"2\"><X a=\"1\"/></Editor>\n";
  ProgramDocument loaded;
  std::string reason;
  EXPECT_TRUE(loaded.LoadBuffer(xml.data(), xml.size(), reason)) << reason;
}

TEST(NotXml, SetQELFileNameReportsTheParseError) {
  CQELCompilerBase session;
  const std::string path = qeltest::WriteTempFile("regression/tworoots.qel", "<Editor audit=\"1\"/><Editor/>");
  EXPECT_EQ(session.SetQELFileName(path), STG_E_FILENOTFOUND);
  EXPECT_TRUE(qeltest::LogContains(session, "**ERROR:  QELCompiler.SetQELFileName:  XML parse error.  More than one root element (line 1, column 20)"))
      << session.LogText();
  EXPECT_FALSE(session.m_Doc);
}

TEST(NormalizeLineBreaks, EveryTextKindReadsBackAsWritten) {
  pugi::xml_document doc;
  pugi::xml_node e = doc.append_child("E");
  e.append_attribute("a") = "x\ry";  // written as a character reference: kept
  e.append_child(pugi::node_pcdata).set_value("p\r\nq\rr");
  e.append_child(pugi::node_cdata).set_value("c\r\rd");
  pugi::xml_node deep = e;
  for (int i = 0; i < 500; ++i) deep = deep.append_child("D");
  deep.append_child(pugi::node_comment).set_value("m\rn");
  pugi::xml_node pi = doc.append_child(pugi::node_pi);
  pi.set_name("pi");
  pi.set_value("v\r");

  NormalizeLineBreaks(doc);
  const std::string written = SerializeDocument(doc, pugi::encoding_utf8, false);
  EXPECT_EQ(written.find('\r'), std::string::npos) << written;
  EXPECT_STREQ(e.attribute("a").value(), "x\ry");
  // Text keeps its carriage returns: they are written as references, as they were read.
  EXPECT_STREQ(e.first_child().value(), "p\r\nq\rr");
  EXPECT_NE(written.find(">p&#13;\nq&#13;r<"), std::string::npos) << written;
  EXPECT_STREQ(e.first_child().next_sibling().value(), "c\n\nd");
  EXPECT_STREQ(deep.first_child().value(), "m\nn");

  ProgramDocument again;
  std::string reason;
  ASSERT_TRUE(again.LoadBuffer(written.data(), written.size(), reason)) << reason;
  EXPECT_EQ(SerializeDocument(*again, pugi::encoding_utf8, false), written);
}

}  // namespace
