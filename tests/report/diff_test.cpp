// qelc diff: programs compared by meaning. Variants of the example against each
// other, a master against edited copies of itself, and the exit codes.
#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "ReportFixtures.h"
#include "TestSupport.h"

namespace {

using nlohmann::json;

json Diff(const std::string& before, const std::string& after, bool* differ = nullptr) {
  qel::DiffOutcome outcome;
  EXPECT_EQ(qel::DiffPrograms(before, after, qel::DiffFormat::Json, outcome), S_OK) << outcome.error;
  if (differ) *differ = outcome.differ;
  return json::parse(outcome.text);
}

// The example master with `edit` applied, written as a new file.
std::string EditedMaster(const std::string& name, const std::function<void(pugi::xml_node editor)>& edit) {
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_file(qelreport::ExampleMaster().c_str(), pugi::parse_default | pugi::parse_ws_pcdata));
  edit(doc.child("Editor"));
  const std::string path = qeltest::TempDir() + "/" + name + ".qel";
  EXPECT_TRUE(doc.save_file(path.c_str(), "\t"));
  return path;
}

// Gives a net (GroupInfo) the connection lines `text`.
void SetNetText(pugi::xml_node net, const char* text) {
  for (pugi::xml_node child : net.children())
    if (child.type() == pugi::node_cdata) {
      ASSERT_TRUE(child.set_value(text));
      return;
    }
  ADD_FAILURE() << "no CDATA section in the net";
}

const std::string& CompiledVariant(const char* name) {
  static std::map<std::string, std::string> paths;
  auto found = paths.find(name);
  if (found != paths.end()) return found->second;
  const std::string path = qeltest::TempDir() + "/" + name + ".zrf";
  EXPECT_EQ(qelreport::CompileVariant(qelreport::VariantNamed(name), path), S_OK);
  return paths[name] = path;
}

// Puts a new cell of `kind` at position `at` and renumbers the cells and every link
// after it, as the editor would: the workflow means the same plus one cell.
void InsertCell(pugi::xml_node editor, int at, const char* kind) {
  pugi::xml_node workflow = editor.child("Workflow");
  for (pugi::xml_node cell : workflow.children()) {
    if (cell.type() != pugi::node_element) continue;
    auto shift = [at](pugi::xml_attribute a) {
      if (a && a.as_int() >= at) a.set_value(a.as_int() + 1);
    };
    shift(cell.attribute("cell"));
    shift(cell.attribute("next"));
    for (pugi::xml_node child : cell.children()) shift(child.attribute("next"));
  }
  pugi::xml_node before;
  for (pugi::xml_node cell : workflow.children())
    if (cell.attribute("cell").as_int() == at + 1) before = cell;
  pugi::xml_node added = workflow.insert_child_before(kind, before);
  added.append_attribute("cell") = at;
  added.append_attribute("opts") = "";
  added.append_child("Flow").append_attribute("next") = at + 1;
}

TEST(Diff, IdenticalProgramsMeanTheSame) {
  bool differ = true;
  const json d = Diff(CompiledVariant("example-a"), CompiledVariant("example-a"), &differ);
  EXPECT_FALSE(differ);
  EXPECT_EQ(d, json::parse(R"({"phases_added":[],"phases_removed":[],"phases_changed":[],
                               "cells_changed":[],"variables_changed":[]})"));
}

// Re-indenting the whole program and regrouping nets in another order changes its
// text everywhere and its meaning nowhere.
TEST(Diff, WhitespaceAndOrderOfNetsAreNoDifference) {
  const std::string reindented = EditedMaster("reindented", [](pugi::xml_node editor) {
    pugi::xml_node phase = editor.child("Harness").child("Phases").find_child_by_attribute("Phase", "name", "Continuity");
    pugi::xml_node first = phase.child("GroupInfo");
    phase.append_move(first);  // the two nets swap places
    pugi::xml_node net = phase.child("GroupInfo");
    SetNetText(net, "\n\t\t\t\t\t   17,41,W6-1,x   \n");
  });
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file(reindented.c_str()));  // whitespace text dropped on purpose
  ASSERT_TRUE(doc.save_file(reindented.c_str(), "  "));
  bool differ = true;
  Diff(qelreport::ExampleMaster(), reindented, &differ);
  EXPECT_FALSE(differ);
}

TEST(Diff, VariantsOfTheExample) {
  bool differ = false;
  const json d = Diff(CompiledVariant("example-a"), CompiledVariant("example-b"), &differ);
  EXPECT_TRUE(differ);
  EXPECT_EQ(d["phases_added"], json({"Right Hand Speaker", "Window Motor"}));
  EXPECT_EQ(d["phases_removed"], json({"Left Hand Speaker", "Mirror Left", "Mirror Right"}));
  // Continuity floats pin PX in both; only the variables and the tests differ.
  EXPECT_TRUE(d["phases_changed"].empty()) << d["phases_changed"].dump(1);

  std::map<std::string, json> cells;  // by change and phase
  for (const json& c : d["cells_changed"])
    cells[c["change"].get<std::string>() + " " + (c["phase"].is_null() ? "-" : c["phase"].get<std::string>())] = c;
  // The test of Window Motor was a jump in A and is a test in B: one changed cell, numbered as in B.
  ASSERT_TRUE(cells.count("changed Window Motor")) << d["cells_changed"].dump(1);
  // The decision and the test of Window Motor both concern that phase: the test is the second.
  const json& motor = d["cells_changed"];
  bool testFound = false;
  for (const json& c : motor) {
    if (c["phase"] != "Window Motor" || !c["fields"].contains("kind")) continue;
    if (c["fields"]["kind"]["new"] == "Test") {
      testFound = true;
      EXPECT_EQ(c["cell"], 6);
      EXPECT_EQ(c["old_cell"], 6);
      EXPECT_EQ(c["fields"]["kind"]["old"], "Jump");
    }
  }
  EXPECT_TRUE(testFound) << motor.dump(1);
  // The Mirrors group test became two tests in A and one jump in B.
  EXPECT_TRUE(cells.count("removed Mirror Left") && cells.count("removed Mirror Right")) << motor.dump(1);
  EXPECT_TRUE(cells.count("added Mirrors")) << motor.dump(1);

  // A's part number is not in B.
  EXPECT_EQ(d["variables_changed"], json::parse(R"([{"name":"$CTN","old":"4711","new":"4712"},
      {"name":"PartNumber 2","old":"name=DH-200-013 rev=C IF6= $IF7= $IF8= $IF9=","new":null}])"));
}

TEST(Diff, MasterAgainstAnEditedCopy) {
  const std::string edited = EditedMaster("edited", [](pugi::xml_node editor) {
    pugi::xml_node phases = editor.child("Harness").child("Phases");
    pugi::xml_node isolation = phases.find_child_by_attribute("Phase", "name", "Isolation");
    SetNetText(isolation.child("GroupInfo"), "\n\t\t\t\t4,43,W7-1,x\n\t\t\t\t");
    phases.remove_child(phases.find_child_by_attribute("Phase", "name", "Right Hand Speaker"));
    editor.child("Variables").find_child_by_attribute("Var", "name", "$CLO").attribute("val") = "Line 4";
    InsertCell(editor, 3, "Write");
    pugi::xml_node motor = editor.child("Workflow").find_child_by_attribute("Test", "phase", "Window Motor");
    motor.attribute("opts") = "c";
  });
  bool differ = false;
  const json d = Diff(qelreport::ExampleMaster(), edited, &differ);
  EXPECT_TRUE(differ);
  EXPECT_TRUE(d["phases_added"].empty());
  EXPECT_EQ(d["phases_removed"], json({"Right Hand Speaker"}));
  ASSERT_EQ(d["phases_changed"].size(), 1u);
  EXPECT_EQ(d["phases_changed"][0]["name"], "Isolation");
  EXPECT_EQ(d["phases_changed"][0]["nets_added"], json::parse(R"([["4,43,W7-1,x"]])"));
  EXPECT_EQ(d["phases_changed"][0]["nets_removed"], json::parse(R"([["4,42,W7-1,x"]])"));

  // One cell added and one changed; the renumbering of the eight after it is none.
  ASSERT_EQ(d["cells_changed"].size(), 2u) << d["cells_changed"].dump(1);
  EXPECT_EQ(d["cells_changed"][0], json::parse(R"({"cell":3,"old_cell":null,"change":"added","kind":"Write",
                                                    "phase":null,"fields":{}})"));
  EXPECT_EQ(d["cells_changed"][1], json::parse(R"({"cell":7,"old_cell":6,"change":"changed","kind":"Test",
                                                    "phase":"Window Motor","fields":{"opts":{"old":"","new":"c"}}})"));
  EXPECT_EQ(d["variables_changed"], json::parse(R"([{"name":"$CLO","old":"Line 3","new":"Line 4"}])"));
}

TEST(Diff, AJumpTargetMovedToAnotherCell) {
  const std::string edited = EditedMaster("retargeted", [](pugi::xml_node editor) {
    editor.child("Workflow").find_child_by_attribute("Jump", "cell", "11").attribute("next") = "2";
  });
  const json d = Diff(qelreport::ExampleMaster(), edited);
  ASSERT_EQ(d["cells_changed"].size(), 1u) << d.dump(1);
  EXPECT_EQ(d["cells_changed"][0]["cell"], 11);
  EXPECT_EQ(d["cells_changed"][0]["fields"]["links"], json::parse(R"({"old":"Jump->1","new":"Jump->2"})"));
}

// Exit codes as diff's: 0 the same, 1 different, 2 trouble; text on stdout.
TEST(DiffCommand, ExitCodesAndText) {
  using qelreport::Quote;
  const std::string a = Quote(CompiledVariant("example-a")), b = Quote(CompiledVariant("example-b"));
  std::string out;
  EXPECT_EQ(qelreport::RunQelc("diff " + a + " " + a, &out), 0);
  EXPECT_EQ(out, "The programs mean the same.\n");
  EXPECT_EQ(qelreport::RunQelc("diff " + a + " " + b, &out), 1);
  EXPECT_NE(out.find("phase added:    Window Motor\n"), std::string::npos) << out;
  EXPECT_NE(out.find("variable:       $CTN: \"4711\" -> \"4712\"\n"), std::string::npos) << out;
  EXPECT_EQ(qelreport::RunQelc("diff --format json " + a + " " + b, &out), 1);
  EXPECT_TRUE(json::parse(out).contains("cells_changed"));
  EXPECT_EQ(qelreport::RunQelc("diff " + a + " " + Quote(qeltest::TempDir() + "/missing.zrf")), 2);
  const std::string notXml = qeltest::WriteTempFile("not.zrf", "<Editor><unclosed></Editor>");
  EXPECT_EQ(qelreport::RunQelc("diff " + a + " " + Quote(notXml)), 2);
}

}  // namespace
