// The harness part model: fixtures and their pins, and the registry that turns an
// endpoint id back into its pin.
//
// The registry belongs to one compiler session, so two sessions in one process (even
// on two threads) never see each other's pins.
//
// A master program declares tens of thousands of pins, so a fixture builds the pins of
// its pin list in one table of its own, not one heap object each, and the registry is
// one flat table of slots: loading a fixture costs two allocations, whatever its size.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

namespace qel {

class CZRPart;
class CZRPin;

class CPartRegistry {
 public:
  CPartRegistry() = default;
  CPartRegistry(const CPartRegistry&) = delete;
  CPartRegistry& operator=(const CPartRegistry&) = delete;

  CZRPart* LookupPart(int32_t id) const;
  // Maps id to part, replacing whatever the id led to before.
  void Register(int32_t id, CZRPart* part);
  // Removes the entry for id only when it still leads to `part`.
  void Unregister(int32_t id, const CZRPart* part);
  std::size_t Size() const { return m_Count; }
  // Makes room for `more` entries, so that registering them allocates nothing.
  void Reserve(std::size_t more);
  // Gives the table's memory back once nothing is registered (else does nothing); the
  // next registration makes a new one.
  void ReleaseTable();

 private:
  // Open addressing with linear probing over a power-of-two number of slots; a slot
  // without a part is free. Removal shifts the entries behind it back, so a lookup
  // stops at the first free slot.
  struct Slot {
    int32_t id = 0;
    CZRPart* part = nullptr;
  };
  std::size_t Home(int32_t id) const;
  void Grow(std::size_t minimumSlots);

  std::vector<Slot> m_Slots;
  std::size_t m_Count = 0;
  unsigned m_Shift = 32;  // 32 less the bits of the slot count
};

class CZRPart {
 public:
  explicit CZRPart(CPartRegistry* registry);
  virtual ~CZRPart();
  CZRPart(const CZRPart&) = delete;
  CZRPart& operator=(const CZRPart&) = delete;

  // The six virtual operations, in slot order.
  virtual void SetName(const std::string& name);
  virtual void SetAltName(const std::string& altName);
  virtual void SetId(int32_t id, bool registerId);
  virtual int AddChild(std::unique_ptr<CZRPart> child, int index);
  virtual void InsertChild(std::unique_ptr<CZRPart> child, int index);
  virtual bool LoadFromXml(pugi::xml_node element) = 0;

  const std::string& GetName() const { return m_Name; }
  // Most parts have no alternate name; they answer with one shared empty string.
  const std::string& GetAltName() const { return m_Extra ? m_Extra->altName : NoAltName(); }
  int32_t GetId() const { return m_Id; }
  CZRPart* GetParent() const { return m_Parent; }
  std::size_t ChildCount() const { return m_Extra ? m_Extra->children.size() : 0; }
  // The child at `index`; throws std::out_of_range when there is no such place.
  CZRPart* ChildAt(std::size_t index) const;
  // First child whose name equals `name` without regard to case.
  CZRPart* FindChild(const std::string& name) const;

 protected:
  // Destroys a child as it was made: a part of its own is deleted, a pin of a
  // fixture's pin table is only destroyed in place (the table frees the memory).
  struct ChildDeleter {
    void operator()(CZRPart* part) const;
  };
  using ChildPtr = std::unique_ptr<CZRPart, ChildDeleter>;

  // Takes the children out in order, destroying those the part owns; called by the
  // destructor, and by a derived part whose members hold children's memory.
  void DestroyChildren();
  // Appends a child that is already built; the array has room for it.
  void AppendBuiltChild(ChildPtr child);

  // What few parts have: an alternate name, children. Pins, tens of thousands of
  // them, have neither, so it lives in a block of its own made on first use.
  struct Extra {
    std::string altName;
    std::vector<ChildPtr> children;
  };
  // The block, made when the part has none yet.
  Extra& EnsureExtra();
  static const std::string& NoAltName();

  std::string m_Name;
  CZRPart* m_Parent = nullptr;
  int32_t m_Id = -1;
  bool m_LinkChildren = true;
  bool m_OwnsChildren = true;

 private:
  friend class CZRFixture;
  bool m_InPinTable = false;  // lives in a fixture's pin table, not on its own

 protected:
  std::unique_ptr<Extra> m_Extra;
  CPartRegistry* m_Registry;
};

class CZRPin : public CZRPart {
 public:
  explicit CZRPin(CPartRegistry* registry);
  bool LoadFromXml(pugi::xml_node element) override;
};

class CZRFixture : public CZRPart {
 public:
  // `registry` is the registry of the session whose compile loads the fixture; it
  // receives the pins.
  explicit CZRFixture(CPartRegistry* registry);
  ~CZRFixture() override;
  // Reads the name, the alternate name and the pins of a Fixture element. A refused
  // fixture answers false and leaves the error line for the caller in FailureText().
  bool LoadFromXml(pugi::xml_node element) override;
  const std::string& FailureText() const { return m_FailureText; }
  // The number of entries of the element's pin list: at least the number of pins that
  // LoadFromXml builds from it (an entry with a third field is no pin), so a loader
  // can make room in the registry for every fixture at once.
  static std::size_t CountPinEntries(const pugi::xml_node& element);

 private:
  // Raw room for the pins of one pin list, built in place in list order.
  struct PinTable {
    CZRPin* pins = nullptr;
    std::size_t capacity = 0;
    PinTable() = default;
    explicit PinTable(std::size_t count);
    PinTable(PinTable&& other) noexcept;
    PinTable& operator=(PinTable&&) = delete;
    ~PinTable();
  };

  std::string m_FailureText;
  std::vector<PinTable> m_PinTables;  // one per pin list read; the pins are children
};

}  // namespace qel
