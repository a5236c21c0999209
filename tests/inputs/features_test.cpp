// Feature codes: the comparison, the catalogue read from the master program, the
// host's selection of feature and kit codes with both switches, and the
// NoFeatureCodeAsError property.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "model/FeatureCodes.h"
#include "session/CQELCompilerBase.h"

namespace {

using qel::CompareFeatureCodes;
using qel::CQELCompilerBase;
using qel::StringArray;
using qeltest::LogContains;
using qeltest::LogLines;

// Tests compare whole log lines, so these prefixes must match the session's output byte for byte,
// including the padding after the level word.
const std::string kInfo = "INFO   :  ";
const std::string kWarning = "WARNING:  ";
const std::string kError = "**ERROR:  ";

// A master program whose catalogue holds `features` (each already a QELFeature
// element or any other child text).
std::string Master(const std::string& features) {
  // The text goes in unescaped, which lets a test place comments, other elements or processing
  // instructions between the catalogue's tags.
  return "<Editor audit=\"1\">\n\t<Harness>\n\t\t<QELFeatureCodes>" + features +
         "</QELFeatureCodes>\n\t</Harness>\n</Editor>\n";
}

// QELFeature elements named `names`, each with id="<its position from 1>".
std::string Features(const std::vector<std::string>& names) {
  std::string xml;
  // Names are not escaped, so they must not contain `&`, `<` or a double quote. The ids record
  // document order, which shows later which of several merged elements an entry points to.
  for (std::size_t i = 0; i < names.size(); ++i)
    xml += "<QELFeature name=\"" + names[i] + "\" id=\"" + std::to_string(i + 1) + "\"/>";
  return xml;
}

// The highest log level is needed because many tests look for INFO lines, and those are not all
// written at the default level.
std::unique_ptr<CQELCompilerBase> SessionWith(const std::vector<std::string>& names) {
  return qeltest::LoadSession(Master(Features(names)), qel::LEVEL_ALL, "features/master.qel");
}

// pugixml gives an empty string for a missing attribute or a null node, so a lost element shows up
// as a mismatch and not as a crash.
std::string Id(pugi::xml_node element) { return element.attribute("id").value(); }

std::vector<std::string> Names(const StringArray& array) { return array.Items(); }

// Selected entries as "name=id", in the set's own order.
std::vector<std::string> Selected(const CQELCompilerBase& s) {
  std::vector<std::string> out;
  // The set orders its entries by name, not by the order in which codes were given, so expected
  // lists must follow the set.
  for (const auto& [name, element] : s.m_Inputs.m_SelectedFeatures) out.push_back(name + "=" + Id(element));
  return out;
}

// Only the sign of a comparison result has meaning. This reduces a value such as -3 or 12 to -1 or
// 1 so that the table can state it exactly.
int Sign(int v) { return (v > 0) - (v < 0); }

// ---------------------------------------------------------------------------
// The comparison

struct CompareCase {
  const char* a;  // the code looked up, or the name being entered
  const char* b;  // the catalogue name
  // -1 means that a sorts before b, 0 that they count as equal, 1 that a sorts after b.
  int sign;
};

class FeatureCodeComparison : public ::testing::TestWithParam<CompareCase> {};

TEST_P(FeatureCodeComparison, GivesTheExpectedOrder) {
  const CompareCase& c = GetParam();
  EXPECT_EQ(Sign(CompareFeatureCodes(c.a, c.b)), c.sign) << "'" << c.a << "' vs '" << c.b << "'";
}

// The star's position cuts both strings before they are compared. "AB*" against "a" cuts at 2 and
// compares "ab" with "a", giving 1. The order of the arguments matters when both hold a star: "A*"
// against "AB*" cuts at 1 and is equal, while "AB*" against "A*" cuts at 2 and compares "ab" with
// "a*", giving 1.
INSTANTIATE_TEST_SUITE_P(
    Table, FeatureCodeComparison,
    ::testing::Values(
        // Case folding, without stars.
        CompareCase{"alpha", "ALPHA", 0}, CompareCase{"abc", "abd", -1}, CompareCase{"ABD", "abc", 1},
        CompareCase{"ab", "abc", -1}, CompareCase{"abc", "ab", 1}, CompareCase{"", "", 0},
        CompareCase{"", "a", -1},
        // Folding lowers A-Z only, then bytes compare by value: _ (0x5F) and [ (0x5B)
        // sort before every letter, and bytes above 0x7F after them.
        CompareCase{"_X", "A", -1}, CompareCase{"A", "b", -1}, CompareCase{"Z", "[", 1},
        CompareCase{"\xC3\xA9", "z", 1}, CompareCase{"\xC3\xA9", "\xC3\x89", 1},
        // No trimming: blanks are significant.
        CompareCase{"abc ", "abc", 1}, CompareCase{"a b", "a  b", 1},
        // A star ends the significant part.
        CompareCase{"AB*", "abc", 0}, CompareCase{"AB*", "ABX", 0}, CompareCase{"AB*", "ab", 0},
        CompareCase{"AB*", "a", 1}, CompareCase{"AB*x", "abY", 0}, CompareCase{"ABC", "ab*", 0},
        CompareCase{"A", "AB*", -1}, CompareCase{"LHD", "LH*", 0}, CompareCase{"lh", "LH*", 0},
        CompareCase{"l", "LH*", -1}, CompareCase{"*", "anything", 0}, CompareCase{"*", "", 0},
        CompareCase{"whatever", "*abc", 0},
        // Both hold a star: the position in a decides.
        CompareCase{"A*", "AB*", 0}, CompareCase{"AB*", "A*", 1}, CompareCase{"*", "*", 0}));

// ---------------------------------------------------------------------------
// The catalogue and GetFeatureList

TEST(FeatureCatalogue, IsInFoldedOrderWhateverTheDocumentOrder) {
  auto s = SessionWith({"b", "A", "_X"});
  StringArray list;
  ASSERT_EQ(s->GetFeatureList(list), S_OK);
  // The underscore is 0x5F and a folded "a" is 0x61, so "_X" comes first. With upper-case folding
  // it would come last.
  EXPECT_EQ(Names(list), (std::vector<std::string>{"_X", "A", "b"}));
  EXPECT_EQ(list.Dimensions(), 1u);
  EXPECT_EQ(list.LowerBound(0), 0);
  EXPECT_TRUE(LogContains(*s, kInfo + "Building feature array with 3 feature codes"));
}

TEST(FeatureCatalogue, EqualNamesMergeKeepingFirstSpellingAndLastElement) {
  auto s = SessionWith({"Alpha", "beta", "ALPHA", "alpha"});
  StringArray list;
  ASSERT_EQ(s->GetFeatureList(list), S_OK);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"Alpha", "beta"}));
  ASSERT_EQ(s->m_FeatureCatalogue.size(), 2u);
  // Elements 1, 3 and 4 fold to the same name. The entry keeps the spelling of element 1 but
  // points to element 4, the last one read.
  EXPECT_EQ(Id(s->m_FeatureCatalogue[0].element), "4");
  EXPECT_EQ(Id(s->m_FeatureCatalogue[1].element), "2");
}

TEST(FeatureCatalogue, NameEqualToAStarEntryMergesIntoIt) {
  // "abc" equals the entry AB* (the star of the catalogue name decides); A sorts
  // before AB* and stays a separate entry.
  auto s = SessionWith({"AB*", "abc", "A"});
  ASSERT_TRUE(s->ReadFeatureCatalogue());
  ASSERT_EQ(s->m_FeatureCatalogue.size(), 2u);
  EXPECT_EQ(s->m_FeatureCatalogue[0].name, "A");
  EXPECT_EQ(s->m_FeatureCatalogue[1].name, "AB*");
  // Id 2 belongs to "abc": merging replaced the element of the star entry although the entry still
  // shows the name AB*.
  EXPECT_EQ(Id(s->m_FeatureCatalogue[1].element), "2");
}

TEST(FeatureCatalogue, CountsOnlyNamedQELFeatureElements) {
  // An absent name and an empty name are different cases: the element with id 1 is skipped, the
  // one with id 2 becomes an entry with an empty name. Element names are matched with case, so
  // `qelfeature` does not count.
  auto s = qeltest::LoadSession(Master("\n\t\t\t<!-- QELFeature name=\"C\" -->\n\t\t\t"
                                       "<QELFeature id=\"1\"/><qelfeature name=\"lower\"/>"
                                       "<Other name=\"O\"/><?QELFeature name=\"PI\"?>"
                                       "<QELFeature name=\"\" id=\"2\"/><QELFeature name=\"K\" id=\"3\"/>\n\t\t"),
                                qel::LEVEL_ALL, "features/master.qel");
  StringArray list;
  ASSERT_EQ(s->GetFeatureList(list), S_OK);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"", "K"}));
}

TEST(FeatureCatalogue, EmptyCatalogueGivesEmptyArray) {
  auto s = qeltest::LoadSession(Master(""), qel::LEVEL_ALL, "features/master.qel");
  // The array starts with an old item so that a call which returns success without replacing the
  // contents is noticed.
  StringArray list = StringArray::List({"stale"});
  ASSERT_EQ(s->GetFeatureList(list), S_OK);
  EXPECT_EQ(list.Size(), 0u);
  EXPECT_TRUE(LogContains(*s, kInfo + "Building feature array with 0 feature codes"));
}

TEST(FeatureCatalogue, MissingCatalogueElementLeavesArgumentAndLogAlone) {
  auto s = qeltest::LoadSession("<Editor audit=\"1\"><Harness/></Editor>", qel::LEVEL_ALL,
                                "features/master.qel");
  // Clearing here makes the empty log at the end a statement about GetFeatureList alone, not about
  // loading.
  s->ClearLog();
  StringArray list = StringArray::List({"kept"}, 3);
  // Success does not prove that the array was filled: a document without a catalogue element also
  // returns S_OK and leaves the caller's contents in place.
  EXPECT_EQ(s->GetFeatureList(list), S_OK);
  EXPECT_EQ(list, StringArray::List({"kept"}, 3));
  EXPECT_EQ(s->LogText(), "");
}

TEST(FeatureCatalogue, ReadFailureKeepsThePreviousCatalogue) {
  auto s = SessionWith({"A", "B"});
  ASSERT_TRUE(s->ReadFeatureCatalogue());
  s->m_Doc->document_element().child("Harness").remove_child("QELFeatureCodes");
  EXPECT_FALSE(s->ReadFeatureCatalogue());
  // Only the count is checked. The elements these entries refer to were destroyed with the removed
  // subtree, so their attributes must not be read here.
  EXPECT_EQ(s->m_FeatureCatalogue.size(), 2u);
}

TEST(FeatureCatalogue, NoMasterProgramPathIsFileNotFound) {
  // A new session has neither a path nor a document. The missing path is reported as an error in
  // the log, and the caller's array stays as it was.
  CQELCompilerBase fresh;
  StringArray list = StringArray::List({"kept"});
  EXPECT_EQ(fresh.GetFeatureList(list), STG_E_FILENOTFOUND);
  EXPECT_EQ(list, StringArray::List({"kept"}));
  EXPECT_EQ(fresh.LogText(), kError + "QEL Source File not found\r\n");

  // A name that did not load leaves no path either, even after a good load.
  auto s = SessionWith({"A"});
  EXPECT_EQ(s->SetQELFileName(qeltest::TempDir() + "/features/does-not-exist.qel"), STG_E_FILENOTFOUND);
  // The status is written as a number here to fix the value a host receives, independent of the
  // constant's name.
  EXPECT_EQ(s->GetFeatureList(list), static_cast<HRESULT>(0x80030002u));
}

// ---------------------------------------------------------------------------
// Selection

struct SelectCase {
  // The title is only printed when the case fails; it takes no part in the check.
  const char* title;
  std::vector<std::string> catalogue;
  std::vector<std::string> codes;
  std::vector<std::string> selected;  // "name=id" in the set's order
};

class FeatureSelection : public ::testing::TestWithParam<SelectCase> {};

TEST_P(FeatureSelection, SelectsTheFirstEqualEntry) {
  const SelectCase& c = GetParam();
  auto s = SessionWith(c.catalogue);
  StringArray codes = StringArray::List(c.codes);
  // The NoFeatureCodeAsError switch is off in a new session, so even the cases whose code matches
  // nothing expect S_OK and just an empty selection.
  EXPECT_EQ(s->SetFeatureList(&codes), S_OK) << s->LogText();
  EXPECT_EQ(Selected(*s), c.selected) << c.title;
}

// A match is the first in folded catalogue order, not document order. For "AL*" the catalogue
// reads alpha, Alpine, ALZ, Beta, so alpha with id 3 is taken although it stands third in the
// document. For "*ANY" the cut is at 0, so "zzz" and "q" both shrink to an empty string, equal the
// name's empty start and share one entry.
INSTANTIATE_TEST_SUITE_P(
    Cases, FeatureSelection,
    ::testing::Values(
        SelectCase{"host spelling finds the catalogue spelling", {"Alpha", "Beta"}, {"alpha"}, {"Alpha=1"}},
        SelectCase{"a star code takes only the first match in catalogue order",
                   {"ALZ", "Alpine", "alpha", "Beta"}, {"AL*"}, {"alpha=3"}},
        SelectCase{"a star name is found by longer and equal codes", {"LH*", "M"}, {"LHD"}, {"LH*=1"}},
        SelectCase{"", {"LH*", "M"}, {"lh"}, {"LH*=1"}},
        SelectCase{"a code shorter than the star position does not match", {"LH*"}, {"l"}, {}},
        SelectCase{"a lone star takes the first entry", {"b", "A", "_X"}, {"*"}, {"_X=3"}},
        SelectCase{"a leading star in a name equals every plain code", {"*ANY"}, {"zzz", "q"}, {"*ANY=1"}},
        SelectCase{"no trimming", {"Alpha"}, {"Alpha "}, {}},
        SelectCase{"repeats and equal codes leave one entry", {"Alpha", "Beta"}, {"ALPHA", "alpha", "Beta"},
                   {"Alpha=1", "Beta=2"}}));

TEST(FeatureSelectionLog, LogsEachFoundCodeAsGiven) {
  auto s = SessionWith({"Alpha"});
  s->ClearLog();
  StringArray codes = StringArray::List({"alpha", "ALPHA"});
  ASSERT_EQ(s->SetFeatureList(&codes), S_OK);
  // Both codes are logged in the host's spelling, while the selection holds one entry under the
  // catalogue's spelling. The number of log lines is therefore no measure of the number of
  // selected features.
  EXPECT_EQ(LogLines(*s),
            (std::vector<std::string>{kInfo + "Selecting features:", kInfo + "alpha", kInfo + "ALPHA"}));
  EXPECT_EQ(Selected(*s), (std::vector<std::string>{"Alpha=1"}));
  EXPECT_EQ(s->WarningCount(), 0);
}

TEST(FeatureSelectionLog, MissingPlainCodeIsAWarningAndTheRestIsSelected) {
  auto s = SessionWith({"A", "B"});
  s->ClearLog();
  StringArray codes = StringArray::List({"X", "B"});
  ASSERT_EQ(s->SetFeatureList(&codes), S_OK);
  // The missing code takes its place in the log between the found ones, and the loop goes on to B.
  EXPECT_EQ(LogLines(*s), (std::vector<std::string>{kInfo + "Selecting features:",
                                                    kWarning + "Feature 'X' not found in QEL master file",
                                                    kInfo + "B"}));
  EXPECT_EQ(s->WarningCount(), 1);
  EXPECT_EQ(Selected(*s), (std::vector<std::string>{"B=2"}));
}

TEST(FeatureSelectionLog, CollectedMissingCodesFailAfterAllCodes) {
  auto s = SessionWith({"A", "B"});
  // With the switch on, a missing code no longer gives a warning of its own. It is collected, and
  // the call fails once the whole array has been handled.
  ASSERT_EQ(s->put_NoFeatureCodeAsError(VARIANT_TRUE), S_OK);
  s->ClearLog();
  StringArray codes = StringArray::List({"X", "A", "Y", "B"});
  EXPECT_EQ(s->SetFeatureList(&codes), E_FAIL);
  EXPECT_EQ(LogLines(*s).front(), kInfo + "Selecting features:");
  // The collected codes follow the error's first line in array order, one to a line. The raw text
  // is searched because this single message spans several lines.
  EXPECT_NE(s->LogText().find(kError + "Features Not Found in QEL master file: \r\nX\r\nY\r\n"), std::string::npos)
      << s->LogText();
  EXPECT_EQ(s->WarningCount(), 0);
  // The failing return value does not undo the selection: codes found before and after the missing
  // ones remain selected.
  EXPECT_EQ(Selected(*s), (std::vector<std::string>{"A=1", "B=2"}));
}

TEST(FeatureSelectionLog, MissingKitCodeIsOnlyEverAWarning) {
  auto s = SessionWith({"A"});
  ASSERT_EQ(s->put_NoFeatureCodeAsError(VARIANT_TRUE), S_OK);
  // The lower bound of -3 shows that the kit list, too, is read from its own first index and not
  // from 0.
  StringArray kits = StringArray::List({"OTHER", "X"}, -3);
  ASSERT_EQ(s->SetFeatureKitList(&kits), S_OK);
  s->ClearLog();
  StringArray codes = StringArray::List({"X", "A", "Y"});
  // Y alone causes the failure; X is in the kit list and is left out of the collected codes. The
  // call also uses up the kit list, so it has to be set again before the second half.
  EXPECT_EQ(s->SetFeatureList(&codes), E_FAIL);
  EXPECT_TRUE(LogContains(*s, kWarning + "Kit 'X' not found in QEL master file"));
  EXPECT_NE(s->LogText().find(kError + "Features Not Found in QEL master file: \r\nY\r\n"), std::string::npos)
      << s->LogText();

  // Only the kit missing: a warning, and success.
  ASSERT_EQ(s->SetFeatureKitList(&kits), S_OK);
  s->ClearLog();
  StringArray onlyKit = StringArray::List({"A", "X"});
  EXPECT_EQ(s->SetFeatureList(&onlyKit), S_OK);
  EXPECT_EQ(LogLines(*s), (std::vector<std::string>{kInfo + "Selecting features:", kInfo + "A",
                                                    kWarning + "Kit 'X' not found in QEL master file"}));
}

TEST(FeatureSelectionLog, KitCodesCompareExactly) {
  auto s = SessionWith({"A"});
  StringArray kits = StringArray::List({"kit"});
  ASSERT_EQ(s->SetFeatureKitList(&kits), S_OK);
  s->ClearLog();
  // The feature comparison would treat "KIT" and "kit" as equal. The membership test for kits does
  // not fold case, so the code is reported as a feature and not as a kit.
  StringArray codes = StringArray::List({"KIT"});
  EXPECT_EQ(s->SetFeatureList(&codes), S_OK);
  EXPECT_TRUE(LogContains(*s, kWarning + "Feature 'KIT' not found in QEL master file")) << s->LogText();
}

TEST(FeatureSelectionLog, WarningsAsErrorsStopsAtTheFirstMissingCodeEvenAKit) {
  auto s = SessionWith({"A", "B"});
  // This setting takes precedence over both the collecting switch and the kit list: the first
  // missing code ends the call at once, and its message says "Feature" even for a kit code.
  s->SetWarningsAsErrors(1);
  ASSERT_EQ(s->put_NoFeatureCodeAsError(VARIANT_TRUE), S_OK);
  StringArray kits = StringArray::List({"K"});
  ASSERT_EQ(s->SetFeatureKitList(&kits), S_OK);
  s->ClearLog();
  StringArray codes = StringArray::List({"A", "K", "B"});
  EXPECT_EQ(s->SetFeatureList(&codes), E_FAIL);
  EXPECT_EQ(LogLines(*s), (std::vector<std::string>{kInfo + "Selecting features:", kInfo + "A",
                                                    kError + "Feature 'K' not found in QEL master file"}));
  // B is in the catalogue but comes after K, so it was never reached. A was selected before the
  // stop and stays.
  EXPECT_EQ(Selected(*s), (std::vector<std::string>{"A=1"}));
  // The kit list is consumed by the early stop as well, so a later selection cannot inherit it.
  EXPECT_EQ(s->m_Inputs.m_KitListSet, 0);
}

TEST(FeatureSelectionLog, KitListServesOneSelection) {
  auto s = SessionWith({"A"});
  StringArray kits = StringArray::List({"K"});
  ASSERT_EQ(s->SetFeatureKitList(&kits), S_OK);
  EXPECT_EQ(s->m_Inputs.m_KitListSet, 1);
  EXPECT_EQ(s->m_Inputs.m_KitCodes, std::vector<std::string>{"K"});
  StringArray codes = StringArray::List({"K"});
  // Even a successful selection that found nothing clears the flag and the codes. The list must be
  // set before each selection that needs it.
  ASSERT_EQ(s->SetFeatureList(&codes), S_OK);
  EXPECT_EQ(s->m_Inputs.m_KitListSet, 0);
  EXPECT_TRUE(s->m_Inputs.m_KitCodes.empty());
  s->ClearLog();
  // The same code is now reported as a feature, because no kit list is left to recognise it.
  ASSERT_EQ(s->SetFeatureList(&codes), S_OK);
  EXPECT_TRUE(LogContains(*s, kWarning + "Feature 'K' not found in QEL master file")) << s->LogText();
}

TEST(FeatureSelectionLog, KitListIsLoggedAndNotCheckedAgainstTheCatalogue) {
  auto s = SessionWith({"A"});
  s->ClearLog();
  StringArray kits = StringArray::List({"nowhere"});
  EXPECT_EQ(s->SetFeatureKitList(&kits), S_OK);
  // The whole log is compared, so a warning about the unknown kit code would fail the test.
  EXPECT_EQ(s->LogText(), kInfo + "Established list of Kit Feature Codes\r\n");
}

TEST(FeatureSelectionFailure, NoDocumentOrNoCatalogueKeepsThePreviousSelection) {
  auto s = SessionWith({"A"});
  StringArray codes = StringArray::List({"A"});
  ASSERT_EQ(s->SetFeatureList(&codes), S_OK);

  // The document stays loaded and only its catalogue goes, which separates this failure from the
  // one below, where there is no document at all.
  s->m_Doc->document_element().child("Harness").remove_child("QELFeatureCodes");
  s->ClearLog();
  EXPECT_EQ(s->SetFeatureList(&codes), E_FAIL);
  EXPECT_EQ(s->LogText(), kError + "Unable To read feature codes from QEL Source file\r\n");
  // The selection is counted but not read, since the elements it refers to went with the removed
  // catalogue.
  EXPECT_EQ(s->m_Inputs.m_SelectedFeatures.size(), 1u);

  StringArray kits = StringArray::List({"K"});
  ASSERT_EQ(s->SetFeatureKitList(&kits), S_OK);
  s->m_Doc.Reset();
  s->ClearLog();
  EXPECT_EQ(s->SetFeatureList(&codes), E_FAIL);
  EXPECT_EQ(s->LogText(), kError + "QEL Source file not loaded\r\n");
  EXPECT_EQ(s->m_Inputs.m_SelectedFeatures.size(), 1u);
  // The two pieces of state differ on failure: the earlier selection is kept, but the kit list is
  // used up even though no code was looked at.
  EXPECT_EQ(s->m_Inputs.m_KitListSet, 0);
}

TEST(FeatureSelectionFailure, ArgumentThatIsNotAnArrayOfStrings) {
  auto s = SessionWith({"A"});
  StringArray codes = StringArray::List({"A"});
  ASSERT_EQ(s->SetFeatureList(&codes), S_OK);
  StringArray numbers = StringArray::NotStrings({{0, 1}});
  s->ClearLog();
  EXPECT_EQ(s->SetFeatureList(&numbers), E_INVALIDARG);
  // A bad argument clears the previous selection, unlike a missing document or catalogue, which
  // keeps it.
  EXPECT_TRUE(s->m_Inputs.m_SelectedFeatures.empty());
  EXPECT_EQ(s->SetFeatureList(nullptr), E_INVALIDARG);

  StringArray kits = StringArray::List({"K"});
  ASSERT_EQ(s->SetFeatureKitList(&kits), S_OK);
  EXPECT_EQ(s->SetFeatureKitList(&numbers), E_INVALIDARG);
  EXPECT_EQ(s->SetFeatureKitList(nullptr), E_INVALIDARG);
  // Rejected kit lists leave the one already set in force. This is the opposite of what
  // SetFeatureList does with its selection.
  EXPECT_EQ(s->m_Inputs.m_KitCodes, std::vector<std::string>{"K"});
}

TEST(FeatureSelectionFailure, EmptyArraySelectsNothingAndSucceeds) {
  auto s = SessionWith({"A"});
  StringArray codes = StringArray::List({"A"});
  ASSERT_EQ(s->SetFeatureList(&codes), S_OK);
  StringArray none;
  // An empty array is a valid request and a way to clear the selection; a null pointer is refused
  // instead.
  EXPECT_EQ(s->SetFeatureList(&none), S_OK);
  EXPECT_TRUE(s->m_Inputs.m_SelectedFeatures.empty());
}

TEST(FeatureSelectionFailure, AnyLowerBoundIsReadInIndexOrder) {
  auto s = SessionWith({"A", "B"});
  StringArray codes = StringArray::List({"b", "a"}, 7);
  ASSERT_EQ(s->SetFeatureList(&codes), S_OK);
  std::vector<std::string> lines = LogLines(*s);
  ASSERT_GE(lines.size(), 2u);
  // The log was not cleared after loading, so only its last two lines belong to the codes. They
  // follow the array's order, b then a, while the selection is in name order.
  EXPECT_EQ(lines[lines.size() - 2], kInfo + "b");
  EXPECT_EQ(lines.back(), kInfo + "a");
  EXPECT_EQ(Selected(*s), (std::vector<std::string>{"A=1", "B=2"}));
}

TEST(FeatureSelectionFailure, NegativeLogLevelStillReportsTheFailure) {
  auto s = SessionWith({"A"});
  s->SetLogLevel(-1);
  ASSERT_EQ(s->put_NoFeatureCodeAsError(VARIANT_TRUE), S_OK);
  StringArray codes = StringArray::List({"X"});
  // Only the return value is checked, so a log level that hides messages must not change the
  // outcome.
  EXPECT_EQ(s->SetFeatureList(&codes), E_FAIL);
}

// ---------------------------------------------------------------------------
// The NoFeatureCodeAsError property

struct SwitchCase {
  VARIANT_BOOL written;
  VARIANT_BOOL read;
  // The text is given without the level prefix, which the test adds.
  const char* line;
};

class NoFeatureCodeAsErrorSwitch : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(NoFeatureCodeAsErrorSwitch, OnlyAutomationTrueSetsIt) {
  const SwitchCase& c = GetParam();
  CQELCompilerBase s;
  s.SetLogLevel(qel::LEVEL_ALL);
  // Starting from the opposite value makes a setter that does nothing fail the test.
  s.m_Inputs.m_NoFeatureCodeAsError = c.written == VARIANT_TRUE ? 0 : 1;  // start from the other value
  EXPECT_EQ(s.put_NoFeatureCodeAsError(c.written), S_OK);
  // 7 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a getter that writes nothing is
  // detected.
  VARIANT_BOOL value = 7;
  EXPECT_EQ(s.get_NoFeatureCodeAsError(&value), S_OK);
  EXPECT_EQ(value, c.read);
  EXPECT_EQ(s.LogText(), kInfo + c.line + "\r\n");
}

// VARIANT_TRUE is -1, so a host that passes 1 for true switches the property off and reads back
// false.
INSTANTIATE_TEST_SUITE_P(Values, NoFeatureCodeAsErrorSwitch,
                         ::testing::Values(SwitchCase{VARIANT_TRUE, VARIANT_TRUE, "NoFeatureCodeAsError flag set to TRUE"},
                                           SwitchCase{VARIANT_FALSE, VARIANT_FALSE, "NoFeatureCodeAsError flag set to FALSE"},
                                           SwitchCase{1, VARIANT_FALSE, "NoFeatureCodeAsError flag set to FALSE"}));

TEST(NoFeatureCodeAsErrorSwitchLog, NotWrittenAtTheDefaultLevel) {
  CQELCompilerBase s;
  EXPECT_EQ(s.put_NoFeatureCodeAsError(VARIANT_TRUE), S_OK);
  // The confirmation is an INFO line, which the default log level leaves out.
  EXPECT_EQ(s.LogText(), "");
  EXPECT_EQ(s.get_NoFeatureCodeAsError(nullptr), E_POINTER);
}

// ---------------------------------------------------------------------------
// The fast catalogue against a word-for-word transcription of the rules

int ReferenceCompare(const std::string& a, const std::string& b) {
  // Only A-Z is folded, whatever the locale, so the bytes of a UTF-8 letter stay unchanged. The
  // parameter is a copy, which leaves the caller's string alone.
  auto fold = [](std::string t) {
    for (char& c : t)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return t;
  };
  // A star in a takes precedence, and b is searched only when a has none. For "LHD" and "LH*" the
  // cut is 2 and "lh" equals "lh".
  std::size_t p = a.find('*');
  if (p == std::string::npos) p = b.find('*');
  if (p == std::string::npos) return fold(a).compare(fold(b));
  // substr stops at the end of a shorter string, so "l" against "LH*" compares "l" with "lh" and
  // sorts before it.
  return fold(a.substr(0, p)).compare(fold(b.substr(0, p)));
}

struct ReferenceEntry {
  std::string name;
  std::string id;
};

const ReferenceEntry* ReferenceFind(const std::vector<ReferenceEntry>& catalogue, const std::string& code) {
  // The code must be the first argument because the comparison is not symmetric when both sides
  // hold stars. The returned pointer is valid only while the vector is unchanged.
  for (const ReferenceEntry& e : catalogue)
    if (ReferenceCompare(code, e.name) == 0) return &e;
  return nullptr;
}

// Names entered one by one: an equal entry takes the new element and keeps its
// spelling; a new name goes before the first entry it sorts before.
std::vector<ReferenceEntry> ReferenceCatalogue(const std::vector<std::string>& names) {
  std::vector<ReferenceEntry> catalogue;
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string id = std::to_string(i + 1);
    // The whole list is searched for an equal entry before a place is chosen. With star names the
    // order is not consistent, so an equal entry may stand behind one the name sorts before.
    auto same = std::find_if(catalogue.begin(), catalogue.end(),
                             [&](const ReferenceEntry& e) { return ReferenceCompare(names[i], e.name) == 0; });
    if (same != catalogue.end()) {
      same->id = id;
      continue;
    }
    auto place = std::find_if(catalogue.begin(), catalogue.end(),
                              [&](const ReferenceEntry& e) { return ReferenceCompare(names[i], e.name) < 0; });
    // When no entry is greater, place is the end and the name is appended. The names b, A, _X give
    // b, then A b, then _X A b.
    catalogue.insert(place, ReferenceEntry{names[i], id});
  }
  return catalogue;
}

std::string RandomCode(std::mt19937& rng, bool allowStar) {
  // The star must stay last, since leaving out the final index is how it is excluded. The few
  // letters, in both cases, make equal names frequent, and no token needs escaping in XML.
  static const char* const kTokens[] = {"a", "A", "b", "B", "_", "c", "\xC3\xA9", "*"};
  std::uniform_int_distribution<int> length(0, 4);
  std::uniform_int_distribution<int> token(0, allowStar ? 7 : 6);
  std::string code;
  // The length counts tokens, not bytes: the accented letter is one token of two bytes.
  for (int n = length(rng); n > 0; --n) code += kTokens[token(rng)];
  return code;
}

TEST(FeatureCatalogueRandomized, MatchesTheOneByOneRules) {
  // The fixed seed repeats the same sequence on each run with the same library, so a reported
  // round can be reproduced.
  std::mt19937 rng(20240611);
  for (int round = 0; round < 400; ++round) {
    // Most catalogues have no star in any name (the sorted path); some do.
    bool starNames = round % 4 == 3;
    // Between 0 and 30 names are drawn, so the empty catalogue is covered too. Stars are allowed
    // in the names of one round in four, 100 of the 400.
    std::vector<std::string> names(std::uniform_int_distribution<int>(0, 30)(rng));
    for (std::string& n : names) n = RandomCode(rng, starNames);

    CQELCompilerBase s;
    // The document is handed over directly, without a file or path, because ReadFeatureCatalogue
    // works on the loaded document alone.
    s.m_Doc.Adopt(std::make_unique<pugi::xml_document>());
    ASSERT_TRUE(s.m_Doc->load_string(Master(Features(names)).c_str()));
    ASSERT_TRUE(s.ReadFeatureCatalogue());

    std::vector<ReferenceEntry> expected = ReferenceCatalogue(names);
    // This has to stop the test on a mismatch, as the loop below indexes both lists by the same
    // counter.
    ASSERT_EQ(s.m_FeatureCatalogue.size(), expected.size()) << "round " << round;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(s.m_FeatureCatalogue[i].name, expected[i].name) << "round " << round << " entry " << i;
      EXPECT_EQ(Id(s.m_FeatureCatalogue[i].element), expected[i].id) << "round " << round << " entry " << i;
    }

    for (int k = 0; k < 40; ++k) {
      // Codes may hold a star in every round, so star codes are also looked up in catalogues whose
      // names have none.
      std::string code = RandomCode(rng, true);
      const qel::FeatureEntry* found = s.FindFeatureCode(code);
      const ReferenceEntry* want = ReferenceFind(expected, code);
      // Stopping here when only one side found an entry guarantees that want is not null inside
      // the block below.
      ASSERT_EQ(found != nullptr, want != nullptr) << "round " << round << " code '" << code << "'";
      if (found) {
        EXPECT_EQ(found->name, want->name) << "round " << round << " code '" << code << "'";
        EXPECT_EQ(Id(found->element), want->id);
      }
    }
  }
}

TEST(FeatureCatalogueScale, HundredThousandCodesAreListedAndSelected) {
  constexpr int kCount = 100000;
  std::vector<std::string> names;
  names.reserve(kCount);
  char buffer[16];
  for (int i = 0; i < kCount; ++i) {
    // Each name is 7 characters and a terminator, which fits the buffer. Padding to equal width
    // makes byte order the same as numeric order.
    std::snprintf(buffer, sizeof buffer, "F%06d", i);
    names.push_back(buffer);
  }
  // Shuffling keeps the document from arriving already sorted, so the order of the result comes
  // from building the catalogue.
  std::shuffle(names.begin(), names.end(), std::mt19937(7));

  CQELCompilerBase s;
  // GetFeatureList refuses to run without a path. The document is supplied in memory, so this name
  // only has to be non-empty.
  s.m_Inputs.m_QELFileName = "in-memory";
  s.m_Doc.Adopt(std::make_unique<pugi::xml_document>());
  ASSERT_TRUE(s.m_Doc->load_string(Master(Features(names)).c_str()));

  std::vector<std::string> codes = names;
  // A lower-case first letter makes each lookup depend on case folding; an exact comparison would
  // find none of them.
  for (std::string& c : codes) c[0] = 'f';
  StringArray array = StringArray::List(codes);

  StringArray list;
  ASSERT_EQ(s.GetFeatureList(list), S_OK);
  ASSERT_EQ(s.SetFeatureList(&array), S_OK);

  ASSERT_EQ(list.Size(), static_cast<std::size_t>(kCount));
  EXPECT_EQ(list.Items().front(), "F000000");
  EXPECT_EQ(list.Items().back(), "F099999");
  // No time is measured. The size itself is the check on cost, since scanning the catalogue for
  // each code would need billions of comparisons.
  EXPECT_EQ(s.m_Inputs.m_SelectedFeatures.size(), static_cast<std::size_t>(kCount));
}

}  // namespace
