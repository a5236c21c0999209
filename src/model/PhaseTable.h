// The Phase elements of the master program as one flat table, read in a single walk
// of the Phases element: each record holds the element, views of the attributes the
// passes decide on, and the handles of the attributes the compile strips at the end.
// The phases lie far apart in a large document, so every later look at an attribute
// would be a fresh trip through memory; the passes ask this table instead.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "document/AttributeView.h"

namespace qel {

struct CPhaseRecord {
  pugi::xml_node m_Element;
  // Views of the attribute values, owned by the document; an absent attribute reads
  // as empty. They hold while the attributes keep their text: no pass before the last
  // changes them, and the last removes them after it has emptied the table. A checked
  // build holds every read to that (document/AttributeView.h).
  xml::AttributeView m_Station;
  xml::AttributeView m_Bin;
  xml::AttributeView m_Group;
  pugi::xml_attribute m_StationAttribute;  // empty handles when absent
  pugi::xml_attribute m_BinAttribute;
  pugi::xml_attribute m_GroupAttribute;

  bool HasGroup() const { return static_cast<bool>(m_GroupAttribute); }
};

// Records are found by their element: the phase maps already answer a name with an
// element, so the table keeps no second copy of every name, only a sorted index of
// element addresses.
class CPhaseTable {
 public:
  // Gives the memory back too: the table is emptied before the output is written.
  void Clear() {
    std::vector<CPhaseRecord>().swap(m_Records);
    std::vector<std::pair<const void*, uint32_t>>().swap(m_ByElement);
  }
  // Room for `count` records ahead of the walk: a table grown record by record takes
  // fresh memory, and copies what it holds, at every doubling.
  void Reserve(std::size_t count) { m_Records.reserve(count); }
  void Add(const CPhaseRecord& record) { m_Records.push_back(record); }
  // Ends the walk: trims the records to their number and indexes them. Find answers
  // only from here on.
  void Seal() {
    m_Records.shrink_to_fit();
    m_ByElement.clear();
    m_ByElement.reserve(m_Records.size());
    for (uint32_t i = 0; i < m_Records.size(); ++i) m_ByElement.emplace_back(Key(m_Records[i].m_Element), i);
    std::sort(m_ByElement.begin(), m_ByElement.end());
  }
  const std::vector<CPhaseRecord>& Records() const { return m_Records; }
  // The record of `element`, or null for a phase the table does not know (one a pass
  // created, or a state built by hand).
  const CPhaseRecord* Find(const pugi::xml_node& element) const {
    const void* key = Key(element);
    auto at = std::lower_bound(m_ByElement.begin(), m_ByElement.end(), std::make_pair(key, uint32_t{0}));
    return at != m_ByElement.end() && at->first == key ? &m_Records[at->second] : nullptr;
  }

 private:
  static const void* Key(const pugi::xml_node& element) { return element.internal_object(); }

  std::vector<CPhaseRecord> m_Records;  // document order, duplicates included
  std::vector<std::pair<const void*, uint32_t>> m_ByElement;  // sorted by address
};

}  // namespace qel
