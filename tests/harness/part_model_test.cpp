// The part model: children, parent links, and the registry from endpoint id to pin.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "document/DomError.h"
#include "model/ZRPart.h"
#include "session/CQELCompilerBase.h"

using namespace qel;

namespace {

// A pin with an id, registered or not.
std::unique_ptr<CZRPin> MakePin(CPartRegistry& registry, const std::string& name, int32_t id) {
  auto pin = std::make_unique<CZRPin>(&registry);
  pin->SetName(name);
  // An id of -1 means the pin has none: it knows its registry but has no entry there. Any other id
  // is set and registered in one step.
  if (id != -1) pin->SetId(id, true);
  return pin;
}

// Reports its own destruction, to see what a parent destroys.
class TracedPart : public CZRPin {
 public:
  // The flag belongs to the test, which can therefore still read it once the part itself is gone.
  TracedPart(CPartRegistry* registry, bool* destroyed) : CZRPin(registry), m_Destroyed(destroyed) {}
  ~TracedPart() override { *m_Destroyed = true; }

 private:
  bool* m_Destroyed;
};

// A part that refers to its children without owning them.
class Borrower : public CZRPin {
 public:
  explicit Borrower(CPartRegistry* registry) : CZRPin(registry) {
    // Linking is switched on although ownership is off, so a child whose parent stays null proves
    // that the link flag alone is not enough.
    m_OwnsChildren = false;
    m_LinkChildren = true;
  }
};

TEST(PartRegistry, SecondPartUnderAnIdReplacesTheFirstAndUnregistersOnlyItself) {
  CQELCompilerBase session;
  auto first = std::make_unique<CZRFixture>(&session.m_Model->m_PartRegistry);
  auto second = std::make_unique<CZRFixture>(&session.m_Model->m_PartRegistry);
  first->SetName("J1");
  second->SetName("J2");
  CZRPart* firstPin = first->ChildAt(first->AddChild(MakePin(session.m_Model->m_PartRegistry, "1", 7), -1));
  CZRPart* secondPin = second->ChildAt(second->AddChild(MakePin(session.m_Model->m_PartRegistry, "1", 7), -1));

  EXPECT_EQ(session.LookupPart(7), secondPin) << "the pin loaded last wins";
  EXPECT_EQ(firstPin->GetId(), 7) << "the replaced pin keeps its id";

  first.reset();
  EXPECT_EQ(session.LookupPart(7), secondPin) << "the first fixture must not remove the second pin's entry";
  second.reset();
  EXPECT_EQ(session.LookupPart(7), nullptr);
  EXPECT_EQ(session.m_Model->m_PartRegistry.Size(), 0u);
}

TEST(PartRegistry, SetIdRules) {
  CPartRegistry registry;
  auto pin = MakePin(registry, "P", 5);
  EXPECT_EQ(registry.LookupPart(5), pin.get());

  // Id and registry now disagree: the pin says 9 while the only entry is still 5.
  pin->SetId(9, false);
  EXPECT_EQ(pin->GetId(), 9);
  EXPECT_EQ(registry.LookupPart(5), pin.get()) << "without registering only the id changes";
  EXPECT_EQ(registry.LookupPart(9), nullptr);

  pin->SetId(5, true);  // the entry for the old id 9 does not exist; 5 is mapped again
  // Here the old id does have an entry, so the registry goes from {5} to {6} and its size stays at
  // one.
  pin->SetId(6, true);
  EXPECT_EQ(registry.LookupPart(5), nullptr) << "moving to a new id removes the old entry";
  EXPECT_EQ(registry.LookupPart(6), pin.get());

  pin->SetId(-1, true);
  EXPECT_EQ(pin->GetId(), -1);
  EXPECT_EQ(registry.LookupPart(6), nullptr);
  EXPECT_EQ(registry.Size(), 0u) << "-1 is never registered";
}

// The registry against a plain map, through a long run of registrations and removals
// over ids chosen to collide: dense runs, multiples of large powers of two (which share
// their low bits), negative ids and the paired range. Every id is looked up after every
// step, so an entry lost or left behind by a removal shows at once.
TEST(PartRegistry, AgreesWithAMapThroughManyRegistrationsAndRemovals) {
  std::vector<int32_t> ids;
  for (int32_t id = 0; id < 300; ++id) ids.push_back(id);
  // These ids agree in their low 16 bits and those of the next line in their low 10 bits, so a
  // table that picks its slot from low bits would put them all in one place.
  for (int32_t k = 1; k <= 40; ++k) ids.push_back(k * 65536);
  for (int32_t k = 1; k <= 40; ++k) ids.push_back(k * 1024 + 7);
  // This range includes -1. The registry is called directly below and must treat it like any other
  // id; refusing to register -1 is a rule of SetId.
  for (int32_t id = -20; id < 0; ++id) ids.push_back(id);
  for (int32_t id = 81920; id < 81960; ++id) ids.push_back(id);
  ids.push_back(INT32_MIN);
  ids.push_back(INT32_MAX);

  CPartRegistry registry;
  std::vector<std::unique_ptr<CZRPin>> parts;  // never registered themselves: only stand-ins
  // Eight parts share 442 ids, so one part stands under many ids at once, and a removal often
  // names a part the entry does not lead to.
  for (int i = 0; i < 8; ++i) parts.push_back(std::make_unique<CZRPin>(nullptr));
  std::map<int32_t, CZRPart*> model;

  // The fixed seed and the plain remainders below give the same sequence on every platform, so a
  // failing step number can be reproduced. The standard distributions do not promise that.
  std::mt19937 random(14);
  for (int step = 0; step < 6000; ++step) {
    const int32_t id = ids[random() % ids.size()];
    CZRPart* part = parts[random() % parts.size()].get();
    // More registrations than removals early on, the other way round later, so the
    // table both grows and empties.
    const bool add = random() % 100 < (step < 3000 ? 70u : 30u);
    if (add) {
      // The id may be taken already; the new part then replaces the old one and the size stays the
      // same, just as with the map assignment.
      registry.Register(id, part);
      model[id] = part;
    } else {
      // Removal by a part the id may not lead to: then nothing changes.
      registry.Unregister(id, part);
      auto found = model.find(id);
      if (found != model.end() && found->second == part) model.erase(found);
    }
    // Stops at the first disagreement, since every later step would only repeat it.
    ASSERT_EQ(registry.Size(), model.size()) << "step " << step;
    // The size is compared after each step, the full sweep over all ids runs on every seventh. The
    // last step, 5999 = 7 * 857, gets a sweep too, so the final state is covered.
    if (step % 7 != 0) continue;
    for (int32_t probe : ids) {
      auto found = model.find(probe);
      ASSERT_EQ(registry.LookupPart(probe), found == model.end() ? nullptr : found->second)
          << "id " << probe << " after step " << step;
    }
  }
}

// The table goes only when it is empty: a part still registered keeps being found,
// and a registry whose table went takes new parts as a fresh one does.
TEST(PartRegistry, ReleasingTheTableKeepsWhatIsRegisteredAndAllowsMore) {
  CPartRegistry registry;
  {
    auto kept = MakePin(registry, "1", 5);
    registry.ReleaseTable();
    EXPECT_EQ(registry.LookupPart(5), kept.get()) << "a registered part outlives a release";
  }
  EXPECT_EQ(registry.Size(), 0u);
  registry.ReleaseTable();
  EXPECT_EQ(registry.LookupPart(5), nullptr);
  std::vector<std::unique_ptr<CZRPin>> pins;
  for (int32_t id = 0; id < 100; ++id) pins.push_back(MakePin(registry, std::to_string(id), id * 7));
  for (int32_t id = 0; id < 100; ++id) EXPECT_EQ(registry.LookupPart(id * 7), pins[id].get()) << id;
  EXPECT_EQ(registry.LookupPart(3), nullptr);
}

TEST(PartRegistry, EachSessionHasItsOwn) {
  CQELCompilerBase one, two;
  auto fixture = std::make_unique<CZRFixture>(&one.m_Model->m_PartRegistry);
  fixture->AddChild(MakePin(one.m_Model->m_PartRegistry, "3", 17), -1);
  EXPECT_NE(one.LookupPart(17), nullptr);
  EXPECT_EQ(two.LookupPart(17), nullptr);
}

TEST(PartModel, AddingToAFixtureLinksTheParentAddingToAPinDoesNot) {
  CQELCompilerBase session;
  CZRFixture fixture(&session.m_Model->m_PartRegistry);
  CZRPart* pin = fixture.ChildAt(fixture.AddChild(MakePin(session.m_Model->m_PartRegistry, "1", -1), -1));
  EXPECT_EQ(pin->GetParent(), &fixture);

  CZRPart* below = pin->ChildAt(pin->AddChild(MakePin(session.m_Model->m_PartRegistry, "x", -1), -1));
  EXPECT_EQ(below->GetParent(), nullptr) << "a pin does not link children";
  EXPECT_EQ(pin->ChildCount(), 1u) << "but it still holds them";
}

TEST(PartModel, AddChildAppendsOrPlacesGrowingAndOverwriting) {
  CPartRegistry registry;
  CZRPin parent(&registry);
  EXPECT_EQ(parent.AddChild(MakePin(registry, "a", -1), -1), 0);
  EXPECT_EQ(parent.AddChild(MakePin(registry, "b", -1), -1), 1);

  // With two children, place 3 makes the array grow to four and leaves index 2 null.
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
  // An empty place inside the array yields null, but an index equal to the count throws.
  EXPECT_THROW(parent.ChildAt(4), std::out_of_range);
}

TEST(PartModel, InsertChildShiftsLaterChildrenUp) {
  CQELCompilerBase session;
  CZRFixture fixture(&session.m_Model->m_PartRegistry);
  fixture.AddChild(MakePin(session.m_Model->m_PartRegistry, "a", -1), -1);
  fixture.AddChild(MakePin(session.m_Model->m_PartRegistry, "c", -1), -1);
  fixture.InsertChild(MakePin(session.m_Model->m_PartRegistry, "b", -1), 1);
  fixture.InsertChild(MakePin(session.m_Model->m_PartRegistry, "d", -1), 3);  // at the end
  ASSERT_EQ(fixture.ChildCount(), 4u);
  const char* expected[] = {"a", "b", "c", "d"};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(fixture.ChildAt(i)->GetName(), expected[i]);
  EXPECT_EQ(fixture.ChildAt(1)->GetParent(), &fixture);

  try {
    fixture.InsertChild(MakePin(session.m_Model->m_PartRegistry, "z", -1), 5);
    FAIL() << "a position beyond the end must be refused";
  } catch (const CDomError& e) {
    EXPECT_EQ(e.Status(), E_INVALIDARG);
  }
  EXPECT_EQ(fixture.ChildCount(), 4u);
}

TEST(PartModel, FindChildIgnoresCaseAndTakesTheFirst) {
  CQELCompilerBase session;
  CZRFixture fixture(&session.m_Model->m_PartRegistry);
  fixture.AddChild(MakePin(session.m_Model->m_PartRegistry, "Pin-A", 1), -1);
  fixture.AddChild(MakePin(session.m_Model->m_PartRegistry, "pin-a", 2), -1);
  fixture.AddChild(MakePin(session.m_Model->m_PartRegistry, "\xC3\x84x", 3), -1);  // "Äx" in UTF-8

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
    auto fixture = std::make_unique<CZRFixture>(&session.m_Model->m_PartRegistry);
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

// ---- The pin table of a fixture ----

pugi::xml_document FixtureElement(const std::string& xml) {
  pugi::xml_document document;
  // A non-fatal check, because the fatal ones return without a value and this function has to
  // return a document. The default flags keep CDATA sections, which hold the pin list.
  EXPECT_TRUE(document.load_string(xml.c_str(), pugi::parse_default | pugi::parse_ws_pcdata));
  return document;
}

TEST(PinTable, PinsOfTwoListsAndAddedPinsAreChildrenInOrder) {
  CPartRegistry registry;
  {
    // Names longer than a string holds in place live on the heap: they must go too.
    const std::string longName(40, 'L');
    // The list holds id,name pairs separated by blanks, here pin 1 named A and pin 2 with the long
    // name.
    pugi::xml_document first = FixtureElement("<Fixture name=\"J1\"><![CDATA[1,A 2," + longName + "]]></Fixture>");
    pugi::xml_document second = FixtureElement("<Fixture name=\"J1\"><![CDATA[3,C]]></Fixture>");
    CZRFixture fixture(&registry);
    ASSERT_TRUE(fixture.LoadFromXml(first.first_child()));
    fixture.AddChild(MakePin(registry, "Added", 9), -1);
    // A second load appends to the children already there, so C comes after the pin added by hand,
    // at index 3.
    ASSERT_TRUE(fixture.LoadFromXml(second.first_child()));

    ASSERT_EQ(fixture.ChildCount(), 4u);
    const char* names[] = {"A", longName.c_str(), "Added", "C"};
    const int32_t idsInOrder[] = {1, 2, 9, 3};
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(fixture.ChildAt(i)->GetName(), names[i]);
      EXPECT_EQ(fixture.ChildAt(i)->GetId(), idsInOrder[i]);
      EXPECT_EQ(fixture.ChildAt(i)->GetParent(), &fixture);
      EXPECT_EQ(registry.LookupPart(idsInOrder[i]), fixture.ChildAt(i));
    }
    EXPECT_EQ(registry.Size(), 4u);
  }
  EXPECT_EQ(registry.Size(), 0u) << "every pin, of a table or added, leaves the registry with its fixture";
}

TEST(PinTable, OverwritingATablePinDestroysItAndLeavesTheOthers) {
  CPartRegistry registry;
  pugi::xml_document document = FixtureElement("<Fixture name=\"J1\"><![CDATA[1,A 2,B 3,C]]></Fixture>");
  CZRFixture fixture(&registry);
  ASSERT_TRUE(fixture.LoadFromXml(document.first_child()));
  bool destroyed = false;
  // Index 1 holds the pin loaded as 2,B. Its replacement has no id, so nothing takes over the
  // entry for 2.
  EXPECT_EQ(fixture.AddChild(std::make_unique<TracedPart>(&registry, &destroyed), 1), 1);
  EXPECT_EQ(registry.LookupPart(2), nullptr) << "the overwritten pin is gone, and its entry with it";
  EXPECT_EQ(fixture.ChildAt(1)->GetId(), -1);
  // Pins 1 and 3 came from the same list as the destroyed one and must stay registered and
  // readable.
  ASSERT_NE(registry.LookupPart(1), nullptr);
  EXPECT_EQ(registry.LookupPart(1)->GetName(), "A");
  EXPECT_EQ(registry.LookupPart(3)->GetName(), "C");
  EXPECT_FALSE(destroyed);
}

}  // namespace
