// A run of nets prints as the nodes it stands for, wherever it stands and whatever
// its lines hold, and expands into those very nodes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "document/DocumentSave.h"
#include "document/NetRun.h"
#include "document/ProgramDocument.h"

using namespace qel;

namespace {

// The holders' start tags carry what the library escapes in an attribute value.
const std::string kProgram =
    "<?xml version=\"1.0\"?>\n<!-- header -->\n"
    "<Editor audit=\"1\" note=\"a &amp; b &lt; &quot;c&quot; &#9;&#10;\">\n"
    "\t<Harness>\n\t\t<Phases>\n"
    "\t\t\t<Phase name=\"P1\"><GroupInfo><![CDATA[1,2,W,Y]]></GroupInfo></Phase>\n"
    "\t\t\t<Phase name=\"G&amp;\" x=\"&gt;\"></Phase>\n"
    "\t\t</Phases>\n\t</Harness>\n\t<After/>\n</Editor>\n";

struct RunCase {
  const char* name;
  std::string text;                // the run's value
  std::vector<std::string> cdata;  // each net's CDATA text, as its nodes hold it
};

const RunCase kRuns[] = {
    {"one_net_one_line", "1,2,W1,Y\n\n", {"\n\t\t\t\t1,2,W1,Y\n\t\t\t"}},
    {"nets_of_several_lines",
     "1,2,W1,Y\n2,3,W2,Y\n\n5,6,W3,Y\n\n7,8,W4,Y\n8,9,W5,Y\n9,1,W6,Y\n\n",
     {"\n\t\t\t\t1,2,W1,Y\n\t\t\t\t2,3,W2,Y\n\t\t\t", "\n\t\t\t\t5,6,W3,Y\n\t\t\t",
      "\n\t\t\t\t7,8,W4,Y\n\t\t\t\t8,9,W5,Y\n\t\t\t\t9,1,W6,Y\n\t\t\t"}},
    // "]]>" cannot stand in one CDATA section: the library closes it after "]]".
    {"lines_holding_the_end_of_a_section", "a]]>b,Y\n]]>]]>\n]]\n\n>x]]\n\n",
     {"\n\t\t\t\ta]]>b,Y\n\t\t\t\t]]>]]>\n\t\t\t\t]]\n\t\t\t", "\n\t\t\t\t>x]]\n\t\t\t"}},
    {"markup_and_text_beyond_ascii", "1,2,W&<>\"',Y\n3,4,\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80,Y\n\n",
     {"\n\t\t\t\t1,2,W&<>\"',Y\n\t\t\t\t3,4,\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80,Y\n\t\t\t"}},
};

class NetRunPrinting : public ::testing::TestWithParam<RunCase> {
 protected:
  void SetUp() override {
    std::string reason;
    ASSERT_TRUE(document.LoadBuffer(kProgram.data(), kProgram.size(), reason)) << reason;
    phase = document->child("Editor").child("Harness").child("Phases").last_child().previous_sibling();
    ASSERT_STREQ(phase.attribute("name").value(), "G&");
    document.KeepNetRun(xml::AppendNetRun(phase, GetParam().text));
    phase.append_child(pugi::node_pcdata).set_value("\n\t\t\t");
  }

  ProgramDocument document;
  pugi::xml_node phase;
};

TEST_P(NetRunPrinting, PrintsTheNodesItExpandsInto) {
  const std::string whole = document.Serialize();
  const std::string node = SerializeNode(phase);
  ASSERT_FALSE(whole.empty());
  EXPECT_NE(whole.find(node), std::string::npos) << "the phase prints alike alone and in the document";
  std::string written;
  struct Into final : DocumentOutput {
    std::string& to;
    explicit Into(std::string& text) : to(text) {}
    void write(const void* data, std::size_t size) override { to.append(static_cast<const char*>(data), size); }
  } into(written);
  std::string error;
  // The printing that watches for carriage returns itself prints the same bytes.
  ASSERT_TRUE(WriteDocument(*document, pugi::encoding_utf8, false, into, pugi::xml_node(), error, false,
                            &document.NetRuns()));
  EXPECT_EQ(written, whole);

  document.ExpandNetRuns();
  EXPECT_TRUE(document.NetRuns().empty());
  EXPECT_EQ(document.Serialize(), whole);
  EXPECT_EQ(SerializeNode(phase), node);

  // The nodes a reader walks: an indentation and a net for each, in the layout of a
  // net the compiler writes.
  std::vector<std::string> cdata;
  for (pugi::xml_node child = phase.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_pcdata) continue;
    ASSERT_STREQ(child.name(), "GroupInfo");
    EXPECT_STREQ(child.previous_sibling().value(), "\n\t\t\t");
    EXPECT_EQ(qeltest::Xml(child).rfind("<GroupInfo inst=\"\" sound=\"0\" link=\"\">\n\t\t\t<![CDATA[", 0), 0u);
    EXPECT_STREQ(child.last_child().value(), "\n\t\t");
    ASSERT_EQ(child.first_child().next_sibling().type(), pugi::node_cdata);
    cdata.push_back(child.first_child().next_sibling().value());
  }
  EXPECT_EQ(cdata, GetParam().cdata);
}

INSTANTIATE_TEST_SUITE_P(Runs, NetRunPrinting, ::testing::ValuesIn(kRuns),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NetRun, ACopyOfTheDocumentPrintsItsOwnRuns) {
  ProgramDocument document;
  std::string reason;
  ASSERT_TRUE(document.LoadBuffer(kProgram.data(), kProgram.size(), reason)) << reason;
  pugi::xml_node phase = document->child("Editor").child("Harness").child("Phases").first_child().next_sibling();
  document.KeepNetRun(xml::AppendNetRun(phase, "1,2,W1,Y\n\n"));
  const std::string printed = document.Serialize();
  EXPECT_NE(printed.find("<GroupInfo inst=\"\" sound=\"0\" link=\"\">\n\t\t\t<![CDATA[\n\t\t\t\t1,2,W1,Y\n\t\t\t]]>"),
            std::string::npos)
      << printed;

  ProgramDocument copy;
  copy.CopyOf(document);
  ASSERT_EQ(copy.NetRuns().size(), 1u);
  EXPECT_NE(copy.NetRuns()[0], document.NetRuns()[0]);
  document.Reset();  // the copy's runs are its own nodes
  EXPECT_EQ(copy.Serialize(), printed);
}

TEST(NetRun, HoldsOnlyLinesThatAreNeitherEmptyNorBroken) {
  EXPECT_TRUE(xml::FitsNetRun("1,2,W,Y"));
  EXPECT_TRUE(xml::FitsNetRun(" "));
  EXPECT_FALSE(xml::FitsNetRun(""));
  EXPECT_FALSE(xml::FitsNetRun("1,2\r,W,Y"));
  EXPECT_FALSE(xml::FitsNetRun("1,2\n,W,Y"));
}

}  // namespace
