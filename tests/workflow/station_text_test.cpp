#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "workflow/StationText.h"

using namespace qel;

namespace {

// The two rules differ in how the phase's bin is matched in the station's list
// (ignoring case or exactly) and where the separating blanks go.
struct StationCase {
  const char* name;
  StationTextRule rule;
  const char* station;
  const char* bin;
  bool hasList;
  const char* expected;
};

const std::vector<std::string> kBins = {"b1", "B2", "b3", "b2", "b3"};

const StationCase kCases[] = {
    {"TestFromItsOwnBinOn", StationTextRule::kPhaseTest, "S", "B2", true, "S:B2 b3 b2 b3"},
    {"TestMatchesIgnoringCase", StationTextRule::kPhaseTest, "S", "b2", true, "S:b2 b3 b2 b3"},
    {"TestOfTheFirstBin", StationTextRule::kPhaseTest, "S", "b1", true, "S:b1 B2 b3 b2 b3"},
    {"TestOfARepeatedBinFromItsFirstPlace", StationTextRule::kPhaseTest, "S", "B3", true, "S:B3 b2 b3"},
    {"TestWithAnUnlistedBin", StationTextRule::kPhaseTest, "S", "zz", true, "S:zz"},
    {"TestWithoutAList", StationTextRule::kPhaseTest, "S", "b1", false, "S:b1"},
    {"TestWithoutABin", StationTextRule::kPhaseTest, "S", "", true, "S"},
    {"TestWithoutAStation", StationTextRule::kPhaseTest, "", "b1", true, "b1"},
    {"MemberMatchesExactly", StationTextRule::kGroupMember, "S", "b2", true, "S:b2 b3 "},
    {"MemberFromTheListedBinOn", StationTextRule::kGroupMember, "S", "B2", true, "S:B2 b3 b2 b3 "},
    {"MemberOfARepeatedBinFromItsFirstPlace", StationTextRule::kGroupMember, "S", "b3", true, "S:b3 b2 b3 "},
    {"MemberWithAnUnlistedBin", StationTextRule::kGroupMember, "S", "zz", true, "S:"},
    {"MemberWithoutAList", StationTextRule::kGroupMember, "S", "b1", false, "S:"},
    {"MemberWithoutAStation", StationTextRule::kGroupMember, "", "b1", true, "b1"},
};

class StationText : public ::testing::TestWithParam<StationCase> {};

TEST_P(StationText, Builds) {
  const StationCase& c = GetParam();
  EXPECT_EQ(BuildStationText(c.station, c.bin, c.hasList ? &kBins : nullptr, c.rule), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Rules, StationText, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StationCase>& info) { return info.param.name; });

// One index serves a whole pass: texts of several stations asked in any order, each
// station's list joined on its first use, must read as if each were built alone.
TEST(StationTexts, OneIndexAnswersEveryStationInAnyOrder) {
  const StationTexts::BinLists lists = {{"S", {"a", "b", "c"}}, {"T", {"x", "A", "y"}}};
  const StationTexts texts(lists);
  EXPECT_EQ(texts.Build("T", "a", StationTextRule::kPhaseTest), "T:a y");
  EXPECT_EQ(texts.Build("S", "a", StationTextRule::kPhaseTest), "S:a b c");
  EXPECT_EQ(texts.Build("T", "a", StationTextRule::kGroupMember), "T:");
  EXPECT_EQ(texts.Build("S", "b", StationTextRule::kGroupMember), "S:b c ");
  EXPECT_EQ(texts.Build("S", "c", StationTextRule::kPhaseTest), "S:c");
  EXPECT_EQ(texts.Build("U", "a", StationTextRule::kPhaseTest), "U:a");
  EXPECT_EQ(texts.Build("T", "x", StationTextRule::kGroupMember), "T:x A y ");
}

}  // namespace
