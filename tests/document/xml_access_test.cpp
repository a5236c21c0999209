/*
 * Exercises the helpers that read, search and edit an XML document, first as session methods and
 * then as free functions on a plain pugi document. Each fixture test gets its own session loaded
 * from one shared text, so an edit in one test cannot reach the next. A test selects a node by
 * path, calls a helper, then checks the returned flag and string or the node's serialized form.
 * Failures arrive as CDomError, judged by status and, for missing nodes, by exact wording.
 */
#include <gtest/gtest.h>

#include <functional>

#include "TestSupport.h"
#include "document/DomError.h"
#include "document/XmlAccess.h"
#include "session/CQELCompilerBase.h"

using namespace qel;

namespace {

// The tests depend on this shape: A holds an empty attribute and two CDATA sections, B holds plain
// text without CDATA, and just the second Harness has Fixtures.
const char* kDoc =
    "<Editor audit=\"1\">\n\t<A empty=\"\" v=\"x &amp; y\"><![CDATA[first]]><![CDATA[second]]></A>\n\t<B>text</B>\n"
    "\t<Harness><Phases/></Harness>\n\t<Harness><Fixtures id=\"2\"/></Harness>\n</Editor>";

class XmlAccess : public ::testing::Test {
 protected:
  void SetUp() override { session = qeltest::LoadSession(kDoc); }
  pugi::xml_node A() { return qeltest::Select(*session, "/Editor/A"); }
  std::unique_ptr<CQELCompilerBase> session;
};

// Turns a thrown CDomError into its status so that a call can be compared in one line. A normal
// return gives S_OK; other exception types pass through.
HRESULT StatusOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const CDomError& e) {
    return e.Status();
  }
  return S_OK;
}

TEST_F(XmlAccess, GetAttributeTextPresentEmptyAbsentAndCase) {
  std::string text = "stale";
  EXPECT_TRUE(session->GetAttributeText(A(), "v", text));
  EXPECT_EQ(text, "x & y");
  EXPECT_TRUE(session->GetAttributeText(A(), "empty", text));
  EXPECT_EQ(text, "");
  // The previous call left the string empty, so it is refilled; otherwise the next check could not
  // show that a missing attribute clears it.
  text = "stale";
  EXPECT_FALSE(session->GetAttributeText(A(), "missing", text));
  EXPECT_EQ(text, "");
  EXPECT_FALSE(session->GetAttributeText(A(), "V", text)) << "names match exactly";
}

// A helper given no node fails with E_POINTER, and says what it was to do: the text
// reaches the log line of the operation that ended.
TEST_F(XmlAccess, EmptyHandlesAreFailuresWithEPointerThatSayWhatWasToBeDone) {
  std::string text;
  pugi::xml_node none;
  // A real handle to a text node, so the last case gets past the empty-handle case and fails on
  // the node's type, with the same status.
  pugi::xml_node textNode = qeltest::Select(*session, "/Editor/B").first_child();
  const struct {
    std::function<void()> call;
    const char* what;
  } cases[] = {
      {[&] { session->GetAttributeText(none, "a", text); }, "cannot read attribute 'a': no node was given"},
      {[&] { session->FindCDataChild(none); }, "cannot read the CDATA text: no node was given"},
      {[&] { session->GetCDataText(none, text); }, "cannot read the CDATA text: no node was given"},
      {[&] { session->AppendTextNode("\n", none); }, "cannot add indentation text: no node was given"},
      {[&] { session->SetAttributeValue(none, "a", "b"); }, "cannot set attribute 'a': no node was given"},
      {[&] { session->SetCDataText(none, "b"); }, "cannot set the CDATA text: no node was given"},
      {[&] { session->SelectSingleNode(none, "Flow"); }, "cannot look up 'Flow': no node was given"},
      {[&] { session->GetAttributeText(textNode, "a", text); },
       "cannot read attribute 'a' of a node that is not an element"},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      // Reached when the call did not throw. The failure is non-fatal, so the remaining cases
      // still run.
      ADD_FAILURE() << "no failure: " << c.what;
    } catch (const CDomError& e) {
      EXPECT_EQ(e.Status(), E_POINTER) << c.what;
      EXPECT_STREQ(e.what(), c.what);
    }
  }
}

TEST_F(XmlAccess, GetCDataTextTakesTheFirstSectionAndLeavesTextWithoutOne) {
  std::string text;
  EXPECT_TRUE(session->GetCDataText(A(), text));
  EXPECT_EQ(text, "first");
  text = "caller's";
  // True does not mean that a section was found: without one the caller's string stays, whereas
  // GetAttributeText clears it.
  EXPECT_TRUE(session->GetCDataText(qeltest::Select(*session, "/Editor/B"), text));
  EXPECT_EQ(text, "caller's");
}

TEST_F(XmlAccess, SetAttributeValueOverwritesInPlaceOrAppends) {
  session->SetAttributeValue(A(), "empty", "now");
  session->SetAttributeValue(A(), "added", "1");
  // Searching backwards from position 0 makes this a prefix test. The overwritten attribute keeps
  // its place and the new one goes last.
  EXPECT_EQ(qeltest::Xml(A()).rfind("<A empty=\"now\" v=\"x &amp; y\" added=\"1\"><![CDATA[", 0), 0u);
}

TEST_F(XmlAccess, SetCDataTextAlwaysAppendsIndentationFirst) {
  pugi::xml_node b = qeltest::Select(*session, "/Editor/B");
  session->SetCDataText(b, "one");
  EXPECT_EQ(qeltest::Xml(b), "<B>text\n\t\t\t<![CDATA[one]]></B>");
  // Indentation is appended before the existing section is rewritten in place, so it ends up
  // behind that section, and a repeated call adds another run.
  session->SetCDataText(b, "two");
  EXPECT_EQ(qeltest::Xml(b), "<B>text\n\t\t\t<![CDATA[two]]>\n\t\t\t</B>");
}

TEST_F(XmlAccess, SelectSingleNodeFindsFirstMatchInDocumentOrder) {
  // The first Harness has no Fixtures: the match comes from the second one.
  pugi::xml_node fixtures = qeltest::Select(*session, "/Editor/Harness/Fixtures");
  ASSERT_TRUE(fixtures);
  EXPECT_STREQ(fixtures.attribute("id").value(), "2");
  EXPECT_FALSE(qeltest::Select(*session, "/Editor/Workflow")) << "no match is an empty handle";
  EXPECT_FALSE(qeltest::Select(*session, "/editor"));
  pugi::xml_node editor = qeltest::Select(*session, "/Editor");
  // A path without a leading slash is resolved from the given node.
  EXPECT_TRUE(session->SelectSingleNode(editor, "Harness"));
  EXPECT_EQ(session->SelectNodes(editor, "Harness").size(), 2u);
}

TEST_F(XmlAccess, AppendTextNodeAddsLastChild) {
  pugi::xml_node b = qeltest::Select(*session, "/Editor/B");
  session->AppendTextNode("\n\t", b);
  EXPECT_EQ(qeltest::Xml(b), "<B>text\n\t</B>");
}

TEST(XmlAccessNoDocument, CreatingNodesNeedsADocument) {
  CQELCompilerBase session;
  pugi::xml_document other;
  // The node itself is valid, so the failure comes from the session having no document.
  pugi::xml_node e = other.append_child("E");
  EXPECT_EQ(StatusOf([&] { session.AppendTextNode("\n", e); }), E_POINTER);
  EXPECT_EQ(StatusOf([&] { session.SetAttributeValue(e, "a", "b"); }), E_POINTER);
}

// The free helpers need no session: the document they edit is the one the handle
// belongs to, and the read-only ones work through a const handle.
TEST(XmlAccessFree, WorkOnAnyDocumentWithoutASession) {
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string("<R><E a=\"1\"><![CDATA[c]]></E></R>"));
  // Const covers the handle, not the tree, so the edits below still compile and change doc.
  const pugi::xml_node e = xml::SelectSingleNode(doc, "/R/E");
  ASSERT_TRUE(e);
  std::string text;
  EXPECT_TRUE(xml::GetAttributeText(e, "a", text));
  EXPECT_EQ(text, "1");
  EXPECT_NE(xml::FindCDataChild(e), pugi::xml_node());
  xml::SetAttributeValue(e, "b", "2");
  xml::SetCDataText(e, "d");
  xml::AppendTextNode("\n", e);
  // The three tabs come from SetCDataText, the last line feed from AppendTextNode.
  EXPECT_EQ(qeltest::Xml(e), "<E a=\"1\" b=\"2\"><![CDATA[d]]>\n\t\t\t\n</E>");
  EXPECT_EQ(xml::SelectNodes(xml::SelectSingleNode(e, "/R"), "E").size(), 1u)
      << "an absolute path starts at the document whatever the context";
  EXPECT_EQ(StatusOf([&] { xml::AppendTextNode("\n", pugi::xml_node()); }), E_POINTER);
}

}  // namespace

namespace {

TEST(XmlAccessFree, DetachedNodesLeaveTheTreeAndEveryPathButStayValid) {
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string("<R><A><C/></A><B/></R>"));
  pugi::xml_node a = xml::SelectSingleNode(doc, "/R/A");
  xml::DetachNode(a);
  xml::DetachNode(xml::SelectSingleNode(doc, "/R/B"));
  EXPECT_FALSE(xml::SelectSingleNode(doc, "/R/A"));
  EXPECT_EQ(qeltest::Xml(xml::SelectSingleNode(doc, "/R")), "<R/>");
  // One holder for every detached node, after the root element.
  ASSERT_TRUE(xml::IsDetachedHolder(doc.last_child()));
  // The holder directly follows the root element, which shows that two detachments shared one
  // holder.
  EXPECT_EQ(doc.first_child(), doc.last_child().previous_sibling());
  EXPECT_STREQ(a.first_child().name(), "C") << "a detached subtree is kept whole";
  EXPECT_FALSE(xml::IsDetachedHolder(xml::SelectSingleNode(doc, "/R")));
  EXPECT_EQ(StatusOf([] { xml::DetachNode(pugi::xml_node()); }), E_POINTER);
}

}  // namespace
