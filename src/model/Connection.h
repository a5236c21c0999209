// One wire of one test phase, as written in a line of a GroupInfo CDATA text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace qel {

class CPartRegistry;

// What a connection line says, as views into the line: for readers that look at many
// lines and keep none.
struct ConnectionFields {
  int32_t endA = -1;
  int32_t endB = -1;
  std::string_view line;     // trimmed
  std::string_view written;  // the wire field as written, trimmed
  std::string_view wire;     // the wire name: the written field cut at the separator
};

class CConnection {
 public:
  CConnection() = default;
  CConnection(const CConnection&) = default;
  CConnection& operator=(const CConnection&) = default;
  // Declared, because the copy operations and the virtual destructor would otherwise
  // make every move a copy of three strings.
  CConnection(CConnection&&) noexcept = default;
  CConnection& operator=(CConnection&&) noexcept = default;
  virtual ~CConnection() = default;

  void Parse(std::string_view line, const std::string& separator);
  // The same reading without a connection: every view lies in `line`.
  static ConnectionFields ReadFields(std::string_view line, const std::string& separator);
  std::string ReadWireField() const;
  const std::string& GetWire() const { return m_Wire; }
  void SetEnds(int32_t a, int32_t b);
  bool HasFloatedFixture(const std::string& name) const;
  void AddFloatedFixture(const std::string& name);
  static int32_t NormalizeEndpoint(int32_t id);
  bool SharesEndpoint(const CConnection& other) const;
  bool FindCommonEndpoint(const CConnection& other, const CPartRegistry& registry,
                          std::string& fixtureName, std::string& pinName) const;

  int32_t m_EndA = -1;
  int32_t m_EndB = -1;
  pugi::xml_node m_Phase;
  std::string m_FloatedFixtures;
  std::string m_Line;
  std::string m_Wire;
};

}  // namespace qel
