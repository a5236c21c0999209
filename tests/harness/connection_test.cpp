// Connection lines: reading the ends and the wire name, rewriting the ends, the
// floated-fixture list and the two end point comparisons.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <type_traits>

#include "model/Connection.h"
#include "model/ZRPart.h"
#include "session/CQELCompilerBase.h"

using namespace qel;

namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

struct ParseCase {
  const char* line;
  const char* separator;
  int32_t endA;
  int32_t endB;
  const char* wire;
  const char* storedLine;
};

const ParseCase kParseCases[] = {
    {"  5,17,W12,Y  ", "", 5, 17, "W12", "5,17,W12,Y"},
    {"5", "", 5, -1, "", "5"},
    {"5,17,W12", "", 5, 17, "", "5,17,W12"},  // the wire field needs a comma after it
    {"5,,W12,Y", "", 5, 0, "W12", "5,,W12,Y"},  // ends skip the empty field, the wire does not
    {",5,17,W1,Y", "", 5, 17, "17", ",5,17,W1,Y"},  // a leading comma: same two rules
    {"5, 17 , W 1 ,Y", "", 5, 17, "W 1", "5, 17 , W 1 ,Y"},
    {"-3,+4,W,Y", "", -3, 4, "W", "-3,+4,W,Y"},
    {"12abc,40x,W7,x", "", 12, 40, "W7", "12abc,40x,W7,x"},
    {"a,b,W,Y", "", 0, 0, "W", "a,b,W,Y"},
    {"99999999999,-99999999999,W,Y", "", kMax, kMin, "W", "99999999999,-99999999999,W,Y"},
    {"2147483647,-2147483648,W,Y", "", kMax, kMin, "W", "2147483647,-2147483648,W,Y"},
    {"5,17,W1,Y\r", "", 5, 17, "W1", "5,17,W1,Y"},
    {"", "", -1, -1, "", ""},
    {",,,", "", -1, -1, "", ",,,"},
    {"1,2,W12-A-2,Y", "-", 1, 2, "W12-A", "1,2,W12-A-2,Y"},
    {"1,2,-W12,Y", "-", 1, 2, "-W12", "1,2,-W12,Y"},
    {"1,2,W12,Y", "-", 1, 2, "W12", "1,2,W12,Y"},
    {"1,2,W1--,Y", "-", 1, 2, "W1-", "1,2,W1--,Y"},
    {"1,2,W1-x,Y", "-x", 1, 2, "W1", "1,2,W1-x,Y"},  // only the first character separates
    {"1,2,W1-2,Y", "", 1, 2, "W1-2", "1,2,W1-2,Y"},
    // The ends' commas at the edges of the line and beside each other.
    {"5,", "", 5, -1, "", "5,"},
    {"5,17", "", 5, 17, "", "5,17"},
    {"5,17,,Y", "", 5, 17, "", "5,17,,Y"},
    {"5,17,W1,Y,Z,Q", "", 5, 17, "W1", "5,17,W1,Y,Z,Q"},
    {"5,,", "", 5, -1, "", "5,,"},
    {",,5,,17,W,Y", "", 5, 17, "5", ",,5,,17,W,Y"},
    {"5,17,W1,", "", 5, 17, "W1", "5,17,W1,"},
    // The most digits that cannot reach the limit, and one more.
    {"999999999,1000000000,W,Y", "", 999999999, 1000000000, "W", "999999999,1000000000,W,Y"},
    {"0000000007,012,W,Y", "", 7, 12, "W", "0000000007,012,W,Y"},
};

void PrintTo(const ParseCase& c, std::ostream* out) { *out << '"' << c.line << "\" sep \"" << c.separator << '"'; }

class ConnectionParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ConnectionParse, ReadsEndsWireAndTrimmedLine) {
  const ParseCase& c = GetParam();
  CConnection connection;
  connection.m_FloatedFixtures = " J1 ";
  connection.Parse(c.line, c.separator);
  EXPECT_EQ(connection.m_EndA, c.endA);
  EXPECT_EQ(connection.m_EndB, c.endB);
  EXPECT_EQ(connection.GetWire(), c.wire);
  EXPECT_EQ(connection.m_Line, c.storedLine);
  EXPECT_EQ(connection.m_FloatedFixtures, " J1 ") << "Parse leaves the floated fixtures alone";
}

INSTANTIATE_TEST_SUITE_P(Lines, ConnectionParse, ::testing::ValuesIn(kParseCases));

TEST(ConnectionWireField, IsTheUncutThirdFieldByCommaPositions) {
  CConnection connection;
  connection.Parse("1,2, W12-A ,Y", "-");
  EXPECT_EQ(connection.GetWire(), "W12");
  EXPECT_EQ(connection.ReadWireField(), "W12-A") << "the field itself is not cut";
}

struct SetEndsCase {
  const char* line;
  int32_t a;
  int32_t b;
  const char* result;
};

const SetEndsCase kSetEndsCases[] = {
    {"12,40,W7,x", 12, 95, "12,95,W7,x"},
    {"5,,W12,Y", 5, 95, "5,95,W12,Y"},
    {"5x,17 ,W1,a,b", 6, 7, "6,7,W1,a,b"},
    {"1,2,", -1, kMax, "-1,2147483647,"},
    // Fewer than two commas: nothing follows the end fields, so the line is the new ends.
    {"5", 5, 95, "5,95"},
    {"5,17", 8, 9, "8,9"},
    {"", 12, 95, "12,95"},
};

void PrintTo(const SetEndsCase& c, std::ostream* out) { *out << '"' << c.line << "\" " << c.a << "," << c.b; }

class ConnectionSetEnds : public ::testing::TestWithParam<SetEndsCase> {};

TEST_P(ConnectionSetEnds, RewritesTheEndsAndKeepsTheRest) {
  const SetEndsCase& c = GetParam();
  CConnection connection;
  connection.Parse(c.line, "");
  const std::string wire = connection.GetWire();
  connection.SetEnds(c.a, c.b);
  EXPECT_EQ(connection.m_Line, c.result);
  EXPECT_EQ(connection.m_EndA, c.a);
  EXPECT_EQ(connection.m_EndB, c.b);
  EXPECT_EQ(connection.GetWire(), wire);

  CConnection reread;
  reread.Parse(connection.m_Line, "");
  EXPECT_EQ(reread.m_EndA, c.a) << "the rewritten line reads back with the new ends";
  EXPECT_EQ(reread.m_EndB, c.b);
}

INSTANTIATE_TEST_SUITE_P(Lines, ConnectionSetEnds, ::testing::ValuesIn(kSetEndsCases));

TEST(ConnectionFloatedFixtures, EachNameOnceBetweenBlanks) {
  CConnection connection;
  connection.AddFloatedFixture("J1");
  connection.AddFloatedFixture("J1");
  EXPECT_EQ(connection.m_FloatedFixtures, " J1 ");
  connection.AddFloatedFixture("F2");
  EXPECT_EQ(connection.m_FloatedFixtures, " J1  F2 ");
  EXPECT_TRUE(connection.HasFloatedFixture("F2"));
  EXPECT_FALSE(connection.HasFloatedFixture("J")) << "whole names only";
  EXPECT_FALSE(connection.HasFloatedFixture("j1")) << "case-sensitive";

  CConnection copy = connection;
  EXPECT_EQ(copy.m_FloatedFixtures, " J1  F2 ");
}

TEST(ConnectionEndpoints, NormalizePairsOddIdsInsideTheRangeOnly) {
  const std::pair<int32_t, int32_t> cases[] = {{81921, 81920}, {81920, 81920}, {82943, 82942}, {82944, 82944},
                                               {82945, 82945}, {81919, 81919}, {-1, -1},       {17, 17}};
  for (const auto& c : cases) EXPECT_EQ(CConnection::NormalizeEndpoint(c.first), c.second) << c.first;
}

struct EndpointCase {
  int32_t a1, b1, a2, b2;
  bool shares;
  bool common;
  int32_t reported;  // the id whose pin names come back; 0: no pin reported
};

const EndpointCase kEndpointCases[] = {
    {81921, 3, 81920, 9, true, false, 0},  // paired: joins, but is no common end
    {82945, 1, 82944, 2, false, false, 0},  // 82945 is outside the pairs
    {1, 2, 3, 4, false, false, 0},
    {1, 2, 3, 1, true, true, 1},  // this A = other B
    {1, 2, 2, 3, true, true, 2},  // this B = other A
    {1, 2, 4, 2, true, true, 2},  // this B = other B
    {1, 2, 1, 5, true, true, 1},  // this A = other A
    {1, 2, 2, 1, true, true, 1},  // A = other B comes first
    {1, 2, 1, 2, true, true, 2},  // then B
    {5, -1, 6, -1, true, true, 0},  // both lack end B: reports -1, which is no pin
};

TEST(ConnectionEndpoints, SharesAndFindCommonWithTheReportedEnd) {
  CQELCompilerBase session;
  CZRFixture fixture(&session.m_Model->m_PartRegistry);
  fixture.SetName("J1");
  for (int32_t id : {1, 2, 3, 4, 5, 6, 9, 81920, 81921, 82944, 82945}) {
    auto pin = std::make_unique<CZRPin>(&session.m_Model->m_PartRegistry);
    pin->SetName("p" + std::to_string(id));
    pin->SetId(id, true);
    fixture.AddChild(std::move(pin), -1);
  }
  for (const EndpointCase& c : kEndpointCases) {
    SCOPED_TRACE(std::to_string(c.a1) + "," + std::to_string(c.b1) + " vs " + std::to_string(c.a2) + "," +
                 std::to_string(c.b2));
    CConnection one, two;
    one.SetEnds(c.a1, c.b1);
    two.SetEnds(c.a2, c.b2);
    EXPECT_EQ(one.SharesEndpoint(two), c.shares);
    EXPECT_EQ(two.SharesEndpoint(one), c.shares);
    std::string fixtureName, pinName;
    EXPECT_EQ(one.FindCommonEndpoint(two, session.m_Model->m_PartRegistry, fixtureName, pinName), c.common);
    if (c.reported) {
      EXPECT_EQ(fixtureName, "J1");
      EXPECT_EQ(pinName, "p" + std::to_string(c.reported));
    } else {
      EXPECT_EQ(fixtureName, "");
      EXPECT_EQ(pinName, "");
    }
  }
}

TEST(ConnectionEndpoints, FindCommonLeavesTheNamesWithoutAKnownPin) {
  CPartRegistry registry;
  CZRPin loose(&registry);  // registered, but on no fixture
  loose.SetName("7");
  loose.SetId(7, true);
  CConnection one, two;
  one.SetEnds(7, 8);
  two.SetEnds(9, 7);
  std::string fixtureName = "keep", pinName = "this";
  EXPECT_TRUE(one.FindCommonEndpoint(two, registry, fixtureName, pinName));
  EXPECT_EQ(fixtureName, "keep");
  EXPECT_EQ(pinName, "this");
}

}  // namespace

// Connections are moved between lists by the floating-pin pass and the regrouping;
// a move that fell back to copying would copy three strings each time.
static_assert(std::is_nothrow_move_constructible_v<qel::CConnection>, "CConnection moves cheaply");
static_assert(std::is_nothrow_move_assignable_v<qel::CConnection>, "CConnection moves cheaply");
