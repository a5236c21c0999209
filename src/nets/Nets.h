// A phase's connections read out of its GroupInfo elements and written back as nets,
// one GroupInfo per set of wires that touch each other. Shared by the phase groups,
// which merge the connections of several phases, and the floating pins, which rebuild
// a phase whose wire ends moved. Works on the compile state and the document alone.
#pragma once

#include <cstddef>
#include <vector>

#include <pugixml.hpp>

#include "model/Connection.h"
#include "model/PassContext.h"

namespace qel::nets {

// Reads m_Inputs.m_WireNameSeparator; appends the connections of every GroupInfo of `phase`.
// Always true.
bool CollectGroupInfo(const PassContext& state, pugi::xml_node phase, std::vector<CConnection>& connections);
// The nodes a rebuilt phase leaves behind, for its new nets to take over. Memory freed
// inside the document's pages is reused only once a whole page is free, so a net
// removed and made anew costs its size again; a node and a string rewritten where they
// lie cost nothing, and a node that is in its place already is not moved. Filled by
// TakeNetsApart, drawn on by RegroupConnections.
struct ReusableNodes {
  std::vector<pugi::xml_node> nets;   // the old GroupInfo elements, in document order
  std::vector<pugi::xml_node> texts;  // the old text nodes of the phase
  std::size_t nextNet = 0, nextText = 0;
  pugi::xml_node placed;  // the last node the rebuild placed (first: the last kept child)
};

// Sorts the children of `phase` for a rebuild: GroupInfo elements and text nodes go to
// `reusable` (still in place), CDATA goes, every other child stays in `kept`, in its
// order, each on its own indented line. `kept` and `reusable` are the caller's, so that
// one set of lists serves every phase.
void TakeNetsApart(pugi::xml_node phase, std::vector<pugi::xml_node>& kept, ReusableNodes& reusable);

// How new nets are written: as their nodes, or (in a document saved as UTF-8) as one
// run of nets that the save prints as those nodes (document/NetRun.h), for a phase
// whose nets nothing reads after it is made.
enum class NetsAs { Nodes, Run };

// Reads the part registry; writes `connections` into `phase` as nets and empties the
// list. With `reusable`, the nets are written into the nodes TakeNetsApart set aside
// (moved behind the kept children), and what is left of them is removed; a run is
// made only for nets written anew.
bool RegroupConnections(const PassContext& state, std::vector<CConnection>& connections, pugi::xml_node phase,
                        ReusableNodes* reusable = nullptr, NetsAs as = NetsAs::Nodes);

}  // namespace qel::nets
