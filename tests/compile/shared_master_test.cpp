// The memory side of a shared master program: what one copy is reckoned to take, and
// how many copies a host may run at once.
#include <gtest/gtest.h>

#include <string>

#include "qel/SharedMaster.h"

namespace {

std::string Program(std::size_t phases) {
  std::string text = "<Editor audit=\"1\"><Harness><Phases>";
  for (std::size_t i = 0; i < phases; ++i) text += "<Phase name=\"P" + std::to_string(i) + "\"/>";
  return text + "</Phases></Harness></Editor>";
}

std::shared_ptr<const qel::SharedMaster> FromText(const std::string& text) {
  return qel::SharedMaster::FromBuffer("master.qel", text.data(), text.size());
}

TEST(SharedMasterMemory, ACopyIsReckonedFromTheProgramsSizeAndAFailedLoadTakesNothing) {
  const std::string small = Program(10), large = Program(10000);
  auto a = FromText(small), b = FromText(large), broken = FromText("<Editor><Harness></Editor>");
  ASSERT_TRUE(a && b && broken);
  ASSERT_TRUE(a->Loaded());
  ASSERT_TRUE(b->Loaded());
  EXPECT_FALSE(broken->Loaded());
  // A copy takes more than the text it was parsed from, and grows with it.
  EXPECT_GT(a->CopyFootprint(), small.size());
  EXPECT_GT(b->CopyFootprint(), large.size());
  EXPECT_GT(b->CopyFootprint(), a->CopyFootprint() * 100);
  EXPECT_EQ(broken->CopyFootprint(), 0u);
}

TEST(SharedMasterMemory, CopiesAtOnceStayWithinWhatWasAskedAndAtLeastOne) {
  auto master = FromText(Program(100));
  auto broken = FromText("<Editor>");
  ASSERT_TRUE(master && master->Loaded());
  ASSERT_TRUE(broken && !broken->Loaded());
  struct Case {
    const qel::SharedMaster* master;
    unsigned wanted, expected;
  };
  // A program of a few kilobytes: any machine that runs the tests holds eight copies.
  const Case cases[] = {
      {master.get(), 0, 1}, {master.get(), 1, 1}, {master.get(), 8, 8}, {broken.get(), 0, 1}, {broken.get(), 5, 5},
  };
  for (const Case& c : cases)
    EXPECT_EQ(qel::CopiesWithinMemory(*c.master, c.wanted), c.expected) << c.wanted;
}

}  // namespace
