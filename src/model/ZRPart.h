// The harness part model: fixtures and their pins, and the registry that turns an
// endpoint id back into its pin.
//
// The registry belongs to one compiler session, so two sessions in one process (even
// on two threads) never see each other's pins.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <pugixml.hpp>

namespace qel {

class CZRPart;

class CPartRegistry {
 public:
  CZRPart* LookupPart(int32_t id) const;
  // Maps id to part, replacing whatever the id led to before.
  void Register(int32_t id, CZRPart* part);
  // Removes the entry for id only when it still leads to `part`.
  void Unregister(int32_t id, const CZRPart* part);
  std::size_t Size() const { return m_Parts.size(); }

 private:
  std::unordered_map<int32_t, CZRPart*> m_Parts;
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
  const std::string& GetAltName() const { return m_AltName; }
  int32_t GetId() const { return m_Id; }
  CZRPart* GetParent() const { return m_Parent; }
  std::size_t ChildCount() const { return m_Children.size(); }
  // The child at `index`; throws std::out_of_range when there is no such place.
  CZRPart* ChildAt(std::size_t index) const;
  // First child whose name equals `name` without regard to case.
  CZRPart* FindChild(const std::string& name) const;

 protected:
  std::string m_Name;
  std::string m_AltName;
  CZRPart* m_Parent = nullptr;
  int32_t m_Id = -1;
  bool m_LinkChildren = true;
  bool m_OwnsChildren = true;
  std::vector<std::unique_ptr<CZRPart>> m_Children;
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
  // Reads the name, the alternate name and the pins of a Fixture element. A refused
  // fixture answers false and leaves the error line for the caller in FailureText().
  bool LoadFromXml(pugi::xml_node element) override;
  const std::string& FailureText() const { return m_FailureText; }

 private:
  std::string m_FailureText;
};

}  // namespace qel
