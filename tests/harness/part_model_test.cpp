// The part model: children, parent links, and the registry from endpoint id to pin.
#include <gtest/gtest.h>

#include <memory>

#include "document/DomError.h"
#include "model/ZRPart.h"
#include "session/CQELCompilerBase.h"

using namespace qel;

namespace {

// A pin with an id, registered or not.
std::unique_ptr<CZRPin> MakePin(CPartRegistry& registry, const std::string& name, int32_t id) {
  auto pin = std::make_unique<CZRPin>(&registry);
  pin->SetName(name);
  if (id != -1) pin->SetId(id, true);
  return pin;
}

// Reports its own destruction, to see what a parent destroys.
class TracedPart : public CZRPin {
 public:
  TracedPart(CPartRegistry* registry, bool* destroyed) : CZRPin(registry), m_Destroyed(destroyed) {}
  ~TracedPart() override { *m_Destroyed = true; }

 private:
  bool* m_Destroyed;
};

// A part that refers to its children without owning them.
class Borrower : public CZRPin {
 public:
  explicit Borrower(CPartRegistry* registry) : CZRPin(registry) {
    m_OwnsChildren = false;
    m_LinkChildren = true;
  }
};

TEST(PartRegistry, SecondPartUnderAnIdReplacesTheFirstAndUnregistersOnlyItself) {
  CQELCompilerBase session;
  auto first = std::make_unique<CZRFixture>(&session.m_PartRegistry);
  auto second = std::make_unique<CZRFixture>(&session.m_PartRegistry);
  first->SetName("J1");
  second->SetName("J2");
  CZRPart* firstPin = first->ChildAt(first->AddChild(MakePin(session.m_PartRegistry, "1", 7), -1));
  CZRPart* secondPin = second->ChildAt(second->AddChild(MakePin(session.m_PartRegistry, "1", 7), -1));

  EXPECT_EQ(session.LookupPart(7), secondPin) << "the pin loaded last wins";
  EXPECT_EQ(firstPin->GetId(), 7) << "the replaced pin keeps its id";

  first.reset();
  EXPECT_EQ(session.LookupPart(7), secondPin) << "the first fixture must not remove the second pin's entry";
  second.reset();
  EXPECT_EQ(session.LookupPart(7), nullptr);
  EXPECT_EQ(session.m_PartRegistry.Size(), 0u);
}

TEST(PartRegistry, SetIdRules) {
  CPartRegistry registry;
  auto pin = MakePin(registry, "P", 5);
  EXPECT_EQ(registry.LookupPart(5), pin.get());

  pin->SetId(9, false);
  EXPECT_EQ(pin->GetId(), 9);
  EXPECT_EQ(registry.LookupPart(5), pin.get()) << "without registering only the id changes";
  EXPECT_EQ(registry.LookupPart(9), nullptr);

  pin->SetId(5, true);  // the entry for the old id 9 does not exist; 5 is mapped again
  pin->SetId(6, true);
  EXPECT_EQ(registry.LookupPart(5), nullptr) << "moving to a new id removes the old entry";
  EXPECT_EQ(registry.LookupPart(6), pin.get());

  pin->SetId(-1, true);
  EXPECT_EQ(pin->GetId(), -1);
  EXPECT_EQ(registry.LookupPart(6), nullptr);
  EXPECT_EQ(registry.Size(), 0u) << "-1 is never registered";
}

TEST(PartRegistry, EachSessionHasItsOwn) {
  CQELCompilerBase one, two;
  auto fixture = std::make_unique<CZRFixture>(&one.m_PartRegistry);
  fixture->AddChild(MakePin(one.m_PartRegistry, "3", 17), -1);
  EXPECT_NE(one.LookupPart(17), nullptr);
  EXPECT_EQ(two.LookupPart(17), nullptr);
}

TEST(PartModel, AddingToAFixtureLinksTheParentAddingToAPinDoesNot) {
  CQELCompilerBase session;
  CZRFixture fixture(&session.m_PartRegistry);
  CZRPart* pin = fixture.ChildAt(fixture.AddChild(MakePin(session.m_PartRegistry, "1", -1), -1));
  EXPECT_EQ(pin->GetParent(), &fixture);

  CZRPart* below = pin->ChildAt(pin->AddChild(MakePin(session.m_PartRegistry, "x", -1), -1));
  EXPECT_EQ(below->GetParent(), nullptr) << "a pin does not link children";
  EXPECT_EQ(pin->ChildCount(), 1u) << "but it still holds them";
}

TEST(PartModel, AddChildAppendsOrPlacesGrowingAndOverwriting) {
  CPartRegistry registry;
  CZRPin parent(&registry);
  EXPECT_EQ(parent.AddChild(MakePin(registry, "a", -1), -1), 0);
  EXPECT_EQ(parent.AddChild(MakePin(registry, "b", -1), -1), 1);

  EXPECT_EQ(parent.AddChild(MakePin(registry, "d", 40), 3), 3);
  ASSERT_EQ(parent.ChildCount(), 4u);
  EXPECT_EQ(parent.ChildAt(2), nullptr) << "the array grows with an empty place";
  EXPECT_EQ(parent.ChildAt(3)->GetName(), "d");

  // Overwriting destroys the part that held the place, and with it its registry entry.
  EXPECT_EQ(parent.AddChild(MakePin(registry, "e", -1), 3), 3);
  EXPECT_EQ(parent.ChildAt(3)->GetName(), "e");
  EXPECT_EQ(registry.LookupPart(40), nullptr);
  EXPECT_EQ(parent.ChildCount(), 4u);
  EXPECT_EQ(parent.FindChild("c"), nullptr) << "empty places are passed over";
  EXPECT_THROW(parent.ChildAt(4), std::out_of_range);
}

TEST(PartModel, InsertChildShiftsLaterChildrenUp) {
  CQELCompilerBase session;
  CZRFixture fixture(&session.m_PartRegistry);
  fixture.AddChild(MakePin(session.m_PartRegistry, "a", -1), -1);
  fixture.AddChild(MakePin(session.m_PartRegistry, "c", -1), -1);
  fixture.InsertChild(MakePin(session.m_PartRegistry, "b", -1), 1);
  fixture.InsertChild(MakePin(session.m_PartRegistry, "d", -1), 3);  // at the end
  ASSERT_EQ(fixture.ChildCount(), 4u);
  const char* expected[] = {"a", "b", "c", "d"};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(fixture.ChildAt(i)->GetName(), expected[i]);
  EXPECT_EQ(fixture.ChildAt(1)->GetParent(), &fixture);

  try {
    fixture.InsertChild(MakePin(session.m_PartRegistry, "z", -1), 5);
    FAIL() << "a position beyond the end must be refused";
  } catch (const CDomError& e) {
    EXPECT_EQ(e.Status(), E_INVALIDARG);
  }
  EXPECT_EQ(fixture.ChildCount(), 4u);
}

TEST(PartModel, FindChildIgnoresCaseAndTakesTheFirst) {
  CQELCompilerBase session;
  CZRFixture fixture(&session.m_PartRegistry);
  fixture.AddChild(MakePin(session.m_PartRegistry, "Pin-A", 1), -1);
  fixture.AddChild(MakePin(session.m_PartRegistry, "pin-a", 2), -1);
  fixture.AddChild(MakePin(session.m_PartRegistry, "\xC3\x84x", 3), -1);  // "Äx" in UTF-8

  ASSERT_NE(fixture.FindChild("PIN-A"), nullptr);
  EXPECT_EQ(fixture.FindChild("PIN-A")->GetId(), 1);
  EXPECT_EQ(fixture.FindChild("\xC3\x84X")->GetId(), 3);
  EXPECT_EQ(fixture.FindChild("Pin-"), nullptr);
  EXPECT_EQ(fixture.FindChild(""), nullptr);
}

TEST(PartModel, DestructionDestroysOwnedChildrenAndReleasesBorrowedOnes) {
  CPartRegistry registry;
  bool ownedGone = false, borrowedGone = false;
  auto borrowedChild = std::make_unique<TracedPart>(&registry, &borrowedGone);
  TracedPart* borrowed = borrowedChild.get();
  {
    CQELCompilerBase session;
    auto fixture = std::make_unique<CZRFixture>(&session.m_PartRegistry);
    fixture->AddChild(std::make_unique<TracedPart>(&registry, &ownedGone), -1);
    fixture.reset();
    EXPECT_TRUE(ownedGone);
  }
  {
    Borrower holder(&registry);
    holder.AddChild(std::move(borrowedChild), -1);
    EXPECT_EQ(borrowed->GetParent(), nullptr) << "only an owner links its children";
  }
  EXPECT_FALSE(borrowedGone) << "a part that does not own its children must not destroy them";
  delete borrowed;  // the test is the real owner
  EXPECT_TRUE(borrowedGone);
}

TEST(PartModel, DestroyedPartLeavesTheRegistry) {
  CPartRegistry registry;
  {
    CZRPin pin(&registry);
    pin.SetId(11, true);
    EXPECT_EQ(registry.LookupPart(11), &pin);
  }
  EXPECT_EQ(registry.LookupPart(11), nullptr);
}

}  // namespace
