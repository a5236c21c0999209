// A view of an attribute value reads true until the attribute changes; in a checked
// build a read after the change throws instead of handing on the old text, whichever
// way the XML library stored the new one.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "document/AttributeView.h"
#include "document/ProgramDocument.h"
#include "document/DomError.h"

using namespace qel;

namespace {

const char kProgram[] = "<Editor><Phase name=\"P1\" bin=\"AB\" opts=\"q\"/></Editor>";

struct ViewCase {
  const char* label;
  const char* attribute;  // the attribute viewed
  std::function<void(pugi::xml_node)> change;
  const char* stale;  // the end of the error a read gives, or null when the view still reads true
};

void PrintTo(const ViewCase& c, std::ostream* out) { *out << c.label; }

void Set(pugi::xml_node phase, const char* name, const char* value) {
  pugi::xml_attribute attribute = phase.attribute(name);
  if (!attribute) attribute = phase.append_attribute(name);
  ASSERT_TRUE(attribute.set_value(value));
}

const ViewCase kCases[] = {
    {"Untouched", "bin", [](pugi::xml_node) {}, nullptr},
    {"AnotherAttributeRewritten", "bin", [](pugi::xml_node p) { Set(p, "opts", "a much longer text"); }, nullptr},
    {"AnotherAttributeAdded", "bin", [](pugi::xml_node p) { Set(p, "group", "G"); }, nullptr},
    {"SameTextAgain", "bin", [](pugi::xml_node p) { Set(p, "bin", "AB"); }, nullptr},
    // No longer than the old text: written over it where the view points.
    {"ShorterTextInPlace", "bin", [](pugi::xml_node p) { Set(p, "bin", "X"); }, "(it now holds 'X')"},
    {"SameLengthInPlace", "bin", [](pugi::xml_node p) { Set(p, "bin", "ZZ"); }, "(it now holds 'ZZ')"},
    // Longer: stored elsewhere, the view still shows the old text.
    {"LongerTextElsewhere", "bin", [](pugi::xml_node p) { Set(p, "bin", "ABC"); }, "(it now holds 'ABC')"},
    {"Emptied", "bin", [](pugi::xml_node p) { Set(p, "bin", ""); }, "(it now holds '')"},
    {"Removed", "bin", [](pugi::xml_node p) { p.remove_attribute("bin"); }, "(it is now absent)"},
    // Changed and changed back: the text is the one seen, but no longer where the view points.
    {"ChangedAndChangedBack", "bin",
     [](pugi::xml_node p) {
       Set(p, "bin", "a longer bin");
       Set(p, "bin", "AB");
     },
     "(it holds that text again, but in new storage)"},
    // An absent attribute reads as empty, so it goes stale only when it gets a text.
    {"AbsentThenAdded", "station", [](pugi::xml_node p) { Set(p, "station", "S1"); }, "(it now holds 'S1')"},
    {"AbsentThenAddedEmpty", "station", [](pugi::xml_node p) { Set(p, "station", ""); }, nullptr},
};

class AttributeViewRead : public ::testing::TestWithParam<ViewCase> {};

TEST_P(AttributeViewRead, IsTrueOrCaught) {
  const ViewCase& c = GetParam();
  ProgramDocument loaded;
  std::string reason;
  ASSERT_TRUE(loaded.LoadBuffer(kProgram, sizeof kProgram - 1, reason)) << reason;
  pugi::xml_node phase = loaded->child("Editor").child("Phase");
  const xml::AttributeView view = xml::AttributeView::Of(phase, c.attribute);
  const std::string before(view.Value());
  c.change(phase);

  if (!c.stale) {
    EXPECT_EQ(view.Value(), before);
    EXPECT_EQ(view.Value(), phase.attribute(c.attribute).value());
    return;
  }
  if (!xml::AttributeView::kChecked) GTEST_SKIP() << "views are checked only in a checked build";
  try {
    const std::string read(view.Value());
    FAIL() << "read '" << read << "'";
  } catch (const CDomError& e) {
    EXPECT_EQ(e.Status(), E_FAIL);
    EXPECT_EQ(std::string(e.what()), std::string("internal error: attribute '") + c.attribute +
                                         "' of Phase 'P1' changed after the compile had read it as '" + before + "' " + c.stale);
  }
}

INSTANTIATE_TEST_SUITE_P(Changes, AttributeViewRead, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ViewCase>& info) { return std::string(info.param.label); });

TEST(AttributeView, ViewOfNothingReadsEmpty) {
  EXPECT_EQ(xml::AttributeView().Value(), "");
  ProgramDocument loaded;
  std::string reason;
  ASSERT_TRUE(loaded.LoadBuffer(kProgram, sizeof kProgram - 1, reason)) << reason;
  pugi::xml_node phase = loaded->child("Editor").child("Phase");
  EXPECT_EQ(xml::AttributeView::Of(phase, "station").Value(), "");
  EXPECT_EQ(xml::AttributeView::Of(phase, "bin").Value(), "AB");
}

}  // namespace
