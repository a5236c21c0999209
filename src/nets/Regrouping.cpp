// Reading a phase's connections, and writing them back as nets: one GroupInfo
// element per set of wires that touch each other.
#include "nets/Nets.h"

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <functional>
#include <queue>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "document/DomError.h"
#include "document/NetRun.h"
#include "document/QelDocument.h"
#include "model/PassContext.h"

namespace qel::nets {

namespace {

constexpr uint32_t kNone = UINT32_MAX;

// A DOM operation of the rebuild failed: said as what could not be written in which
// phase (the Phase element `at` is in, or is), for the log line that ends the compile.
[[noreturn]] void NetsFailed(pugi::xml_node at, const std::string& what) {
  pugi::xml_node phase = at;
  while (phase && !(phase.type() == pugi::node_element && std::strcmp(phase.name(), "Phase") == 0))
    phase = phase.parent();
  const pugi::xml_attribute name = phase.attribute("name");
  ThrowDomError(E_FAIL, (name ? "cannot write the nets of phase '" + std::string(name.value()) + "': "
                              : std::string("cannot write the nets of a phase: ")) +
                            what);
}

// What separates the lines of a GroupInfo text.
bool IsLineBreak(char c) { return c == '\n' || c == '\t'; }

// The bytes a line of a GroupInfo text stops at: the two that separate lines and the
// zero after the text.
struct LineEnds {
  bool table[256] = {};
  LineEnds() { table[0] = table[static_cast<unsigned char>('\n')] = table[static_cast<unsigned char>('\t')] = true; }
  bool operator[](unsigned char c) const { return table[c]; }
};
const LineEnds kEndsLine;

// The nets of a connection list, as positions into the list: groups in the order of
// their seeds, members in the order they joined, one group after the other in
// `members` (group g is members[start[g]] up to members[start[g + 1]]). `joinedWith[p]`
// is, for a member p that joined (not a seed), the earlier member it was joined to.
struct Partition {
  std::vector<uint32_t> members;
  std::vector<uint32_t> start;
  std::vector<uint32_t> joinedWith;

  std::size_t Groups() const { return start.size() - 1; }
};

// A group grows one connection at a time: each step takes the earliest connection of
// the remaining list that shares a (paired) end with any member, and it is compared
// with the members in group order until the first one it shares an end with. A seed
// without a second end stays alone.
//
// Instead of rescanning the list after every join, the ends are indexed once: every
// distinct normalised end id is a bucket of the connections that carry it. When a
// member brings a bucket into the group, all its connections become candidates in a
// queue ordered by list position, so the queue's front is always the next joiner.
// Once a bucket has been brought in, every connection in it ends up in that group, so
// each bucket is opened once over the whole list. The member a joiner is compared with
// is the first member (in group order) that holds one of the joiner's buckets; that is
// recorded per bucket when the bucket's first member joins.
//
// One function on purpose: the bucket tables, the queue and the admit step share
// their state across the whole walk, and splitting them would only pass it around.
Partition PartitionConnections(const std::vector<CConnection>& list) {
  const uint32_t n = static_cast<uint32_t>(list.size());
  Partition result;
  result.joinedWith.assign(n, kNone);
  result.members.reserve(n);
  result.start.reserve(static_cast<std::size_t>(n) + 1);

  // (normalised id, position), sorted: each bucket is one run.
  std::vector<std::pair<int32_t, uint32_t>> entries;
  entries.reserve(2 * static_cast<std::size_t>(n));
  for (uint32_t p = 0; p < n; ++p) {
    const int32_t a = CConnection::NormalizeEndpoint(list[p].m_EndA);
    const int32_t b = CConnection::NormalizeEndpoint(list[p].m_EndB);
    entries.emplace_back(a, p);
    if (b != a) entries.emplace_back(b, p);
  }
  std::sort(entries.begin(), entries.end());

  // Wires that touch no other wire (the common case: most nets are one wire) are each
  // a group of their own, in list order, and nothing is joined.
  bool anyShared = false;
  for (std::size_t e = 1; e < entries.size() && !anyShared; ++e) anyShared = entries[e].first == entries[e - 1].first;
  if (!anyShared) {
    for (uint32_t p = 0; p < n; ++p) {
      result.start.push_back(p);
      result.members.push_back(p);
    }
    result.start.push_back(n);
    return result;
  }

  std::vector<uint32_t> bucketStart;  // one past the last bucket's end is entries.size()
  std::vector<uint32_t> endBucket(2 * static_cast<std::size_t>(n), kNone);  // [2p], [2p+1]
  for (uint32_t e = 0; e < entries.size(); ++e) {
    if (e == 0 || entries[e].first != entries[e - 1].first) bucketStart.push_back(e);
    const uint32_t bucket = static_cast<uint32_t>(bucketStart.size() - 1);
    const uint32_t p = entries[e].second;
    if (endBucket[2 * p] == kNone)
      endBucket[2 * p] = bucket;
    else
      endBucket[2 * p + 1] = bucket;
  }
  bucketStart.push_back(static_cast<uint32_t>(entries.size()));
  const std::size_t bucketCount = bucketStart.size() - 1;

  std::vector<char> opened(bucketCount, 0);
  std::vector<uint32_t> firstHolder(bucketCount, kNone);  // first member holding the bucket
  std::vector<char> taken(n, 0);
  std::vector<uint32_t> rank(n, kNone);  // position in its group
  std::priority_queue<uint32_t, std::vector<uint32_t>, std::greater<uint32_t>> candidates;

  auto admit = [&](uint32_t member) {
    for (int side = 0; side < 2; ++side) {
      const uint32_t bucket = endBucket[2 * member + side];
      if (bucket == kNone) continue;
      if (firstHolder[bucket] == kNone) firstHolder[bucket] = member;
      if (opened[bucket]) continue;
      opened[bucket] = 1;
      for (uint32_t e = bucketStart[bucket]; e < bucketStart[bucket + 1]; ++e)
        if (!taken[entries[e].second]) candidates.push(entries[e].second);
    }
  };

  uint32_t nextSeed = 0;
  for (;;) {
    while (nextSeed < n && taken[nextSeed]) ++nextSeed;
    if (nextSeed == n) break;
    const uint32_t seed = nextSeed;
    taken[seed] = 1;
    rank[seed] = 0;
    const uint32_t groupStart = static_cast<uint32_t>(result.members.size());
    result.start.push_back(groupStart);
    result.members.push_back(seed);
    if (list[seed].m_EndB >= 0) {
      admit(seed);
      while (!candidates.empty()) {
        const uint32_t joiner = candidates.top();
        candidates.pop();
        if (taken[joiner]) continue;
        // The joiner's buckets were opened by this group only, so their holders are
        // members of it; the one that joined first is the one it is compared with.
        uint32_t with = kNone;
        for (int side = 0; side < 2; ++side) {
          const uint32_t bucket = endBucket[2 * joiner + side];
          if (bucket == kNone) continue;
          const uint32_t holder = firstHolder[bucket];
          if (holder != kNone && (with == kNone || rank[holder] < rank[with])) with = holder;
        }
        taken[joiner] = 1;
        result.joinedWith[joiner] = with;
        rank[joiner] = static_cast<uint32_t>(result.members.size()) - groupStart;
        result.members.push_back(joiner);
        admit(joiner);
      }
    }
  }
  result.start.push_back(static_cast<uint32_t>(result.members.size()));
  return result;
}

}  // namespace

bool CollectGroupInfo(const PassContext& state, pugi::xml_node phase, std::vector<CConnection>& connections) {
  if (!phase) ThrowDomError(E_POINTER, "cannot read the nets of a phase: no phase was given");
  for (pugi::xml_node groupInfo = phase.first_child(); groupInfo; groupInfo = groupInfo.next_sibling()) {
    if (groupInfo.type() != pugi::node_element || std::strcmp(groupInfo.name(), "GroupInfo") != 0) continue;
    // Read in place: the lines are copied once, into the connections that keep them.
    const pugi::xml_node cdata = state.FindCDataChild(groupInfo);
    const std::string_view text = cdata ? cdata.value() : "";
    // Lines are separated by line feeds and tabs; carriage returns stay in a line and
    // are trimmed by Parse. A line that is blank once trimmed is no wire and is left
    // out, so a text written with CR LF pairs reads like one with line feeds alone.
    // One scan by hand: the library's search for any of two characters asks, for every
    // character of the text, whether it is one of the two. The text ends with the zero
    // the document keeps after it (a loaded text holds none before), which stops both
    // loops without a count.
    const std::size_t size = text.size();
    const char* const chars = text.data();
    std::size_t pos = 0;
    for (;;) {
      while (IsLineBreak(chars[pos])) ++pos;
      if (pos == size) break;
      std::size_t end = pos;
      while (!kEndsLine[static_cast<unsigned char>(chars[end])]) ++end;
      // Parsed where it is kept: a connection moved into the list would move its strings.
      CConnection& connection = connections.emplace_back();
      connection.Parse(text.substr(pos, end - pos), state.Inputs().m_WireNameSeparator);
      pos = end;
      if (connection.m_Line.empty()) {
        connections.pop_back();
        continue;
      }
      connection.m_Phase = phase;
    }
  }
  return true;
}

namespace {

// The pieces of a GroupInfo element the regrouping writes, each appended to a node it
// has just made, so no look-up of an existing attribute or child is needed.
void AppendFreshAttribute(pugi::xml_node element, const char* name, const char* value) {
  pugi::xml_attribute attribute = element.append_attribute(name);
  if (!attribute || !attribute.set_value(value))
    NetsFailed(element, std::string("the attribute '") + name + "' of a net cannot be set");
}

// A net's attributes as the regrouping writes them, in their order.
struct NetAttribute {
  const char* name;
  const char* value;
};
constexpr NetAttribute kNetAttributes[] = {{"inst", ""}, {"sound", "0"}, {"link", ""}};

void AppendNetAttributes(pugi::xml_node net) {
  for (const NetAttribute& a : kNetAttributes) AppendFreshAttribute(net, a.name, a.value);
}

// Whether `net` has exactly those attributes by name, in that order, and with
// `withValues` their values as well.
bool HasNetAttributes(pugi::xml_node net, bool withValues) {
  pugi::xml_attribute attribute = net.first_attribute();
  for (const NetAttribute& a : kNetAttributes) {
    if (!attribute || std::strcmp(attribute.name(), a.name) != 0) return false;
    if (withValues && std::strcmp(attribute.value(), a.value) != 0) return false;
    attribute = attribute.next_attribute();
  }
  return !attribute;
}

// Gives `node` the text `text` unless it holds that text already. A node copied from a
// prototype shares the prototype's string, and the library never writes into a shared
// string: setting the same text again would allocate a copy of it in the document.
bool SetText(pugi::xml_node node, const char* text) { return std::strcmp(node.value(), text) == 0 || node.set_value(text); }

void AppendText(pugi::xml_node parent, const char* text) {
  pugi::xml_node node = parent.append_child(pugi::node_pcdata);
  if (!node || !node.set_value(text)) NetsFailed(parent, "an indentation cannot be written");
}

// Nodes the document was loaded with, for new nets to be copied from: a copy shares
// every string that lies in the loaded text instead of allocating its own, so a new
// net pays for its nodes but not again for its element and attribute names and its
// indentation. A prototype that is missing, or whose strings were written since the
// load, only means the copy allocates as a new node would.
struct Prototypes {
  pugi::xml_node net;      // <GroupInfo inst="" sound="0" link=""> with one CDATA child
  pugi::xml_node indent2;  // text nodes holding exactly kIndent2 and kIndent3
  pugi::xml_node indent3;
};

pugi::xml_node FirstTextChild(pugi::xml_node parent, const char* text) {
  for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling())
    if (child.type() == pugi::node_pcdata && std::strcmp(child.value(), text) == 0) return child;
  return pugi::xml_node();
}

// A net as a master writes it, with nothing the compiler would have to take away.
bool IsPrototypeNet(pugi::xml_node net) {
  if (net.type() != pugi::node_element || std::strcmp(net.name(), "GroupInfo") != 0) return false;
  if (!HasNetAttributes(net, true)) return false;
  const pugi::xml_node only = net.first_child();
  return only && only.type() == pugi::node_cdata && !only.next_sibling();
}

// Where a master keeps such nodes: the phases' own list holds the phases on kIndent3
// lines and sits on a kIndent2 line itself; the phase the first connection came from
// holds nets. A phase rebuilt in its own nodes takes no net prototype: its old nets
// are the very nodes the rebuild rewrites.
Prototypes FindPrototypes(pugi::xml_node phase, const std::vector<CConnection>& connections, bool withNet) {
  Prototypes found;
  const pugi::xml_node phases = phase.parent();
  found.indent3 = FirstTextChild(phases, doc::kIndent3);
  found.indent2 = FirstTextChild(phases.parent(), doc::kIndent2);
  if (withNet && !connections.empty())
    for (pugi::xml_node net = connections.front().m_Phase.first_child(); net; net = net.next_sibling())
      if (IsPrototypeNet(net)) {
        found.net = net;
        break;
      }
  return found;
}

// A text node at `parent`'s end holding `text`, copied from `prototype` when there is one.
pugi::xml_node AppendTextLike(pugi::xml_node parent, const char* text, pugi::xml_node prototype) {
  if (prototype) {
    pugi::xml_node copy = parent.append_copy(prototype);
    if (!copy) NetsFailed(parent, "an indentation cannot be written");
    return copy;
  }
  AppendText(parent, text);
  return parent.last_child();
}

// Puts `node` of the phase being rebuilt right after the last one placed (after the
// kept children, for the first). The rebuilt nodes end up in order behind the kept
// ones, and what is left over behind them goes; a node already in its place, as in a
// phase that keeps its layout, is not moved.
void Place(pugi::xml_node phase, pugi::xml_node node, ReusableNodes& reusable) {
  const pugi::xml_node next = reusable.placed ? reusable.placed.next_sibling() : phase.first_child();
  if (node != next) {
    node = reusable.placed ? phase.insert_move_after(node, reusable.placed) : phase.prepend_move(node);
    if (!node) NetsFailed(phase, "a net cannot be moved behind the kept nodes");
  }
  reusable.placed = node;
}

// A text node holding `text`: without `reusable` a new one at `parent`'s end; else
// the next one placed, a set-aside one when there is one left.
void AppendIndent(pugi::xml_node parent, const char* text, ReusableNodes* reusable,
                  pugi::xml_node prototype = pugi::xml_node()) {
  if (reusable && reusable->nextText < reusable->texts.size()) {
    pugi::xml_node node = reusable->texts[reusable->nextText++];
    Place(parent, node, *reusable);
    if (!SetText(node, text)) NetsFailed(parent, "an indentation cannot be written");
    return;
  }
  const pugi::xml_node made = AppendTextLike(parent, text, prototype);
  if (reusable) Place(parent, made, *reusable);
}

// One net: <GroupInfo inst="" sound="0" link="">, the indented lines as CDATA, and
// the indentation inside it, laid out as SetCDataText and AppendTextNode lay it out.
// The line it starts on is the caller's.
pugi::xml_node AppendGroupInfo(pugi::xml_node phase, const std::string& cdata, const Prototypes& prototypes) {
  pugi::xml_node groupInfo, text;
  if (prototypes.net) {
    groupInfo = phase.append_copy(prototypes.net);
    if (!groupInfo) NetsFailed(phase, "a GroupInfo element cannot be added");
    text = groupInfo.first_child();
    pugi::xml_node before = prototypes.indent3 ? groupInfo.prepend_copy(prototypes.indent3)
                                               : groupInfo.prepend_child(pugi::node_pcdata);
    if (!before || (!prototypes.indent3 && !before.set_value(doc::kIndent3)))
      NetsFailed(groupInfo, "an indentation cannot be written");
  } else {
    groupInfo = phase.append_child("GroupInfo");
    if (!groupInfo) NetsFailed(phase, "a GroupInfo element cannot be added");
    AppendNetAttributes(groupInfo);
    AppendTextLike(groupInfo, doc::kIndent3, prototypes.indent3);
    text = groupInfo.append_child(pugi::node_cdata);
  }
  if (!text || !text.set_value(cdata.data(), cdata.size()))
    NetsFailed(phase, "the connection lines of a net cannot be written");
  AppendTextLike(groupInfo, doc::kIndent2, prototypes.indent2);
  return groupInfo;
}

// The attributes of an old net made inst="" sound="0" link="": rewritten in place when
// they are those three already (as in every master), else made anew.
void ResetNetAttributes(pugi::xml_node net) {
  if (HasNetAttributes(net, false)) {
    pugi::xml_attribute attribute = net.first_attribute();
    for (const NetAttribute& a : kNetAttributes) {
      if (std::strcmp(attribute.value(), a.value) != 0 && !attribute.set_value(a.value))
        NetsFailed(net, "an attribute of a net cannot be set");
      attribute = attribute.next_attribute();
    }
    return;
  }
  while (net.first_attribute())
    if (!net.remove_attribute(net.first_attribute()))
      NetsFailed(net, "an old attribute of a net cannot be removed");
  AppendNetAttributes(net);
}

// An old net rewritten into the layout AppendGroupInfo makes: its first CDATA child
// takes the lines and its first two text children the indentation around them; any
// other child goes.
void RewriteGroupInfo(pugi::xml_node phase, pugi::xml_node net, const std::string& cdata, ReusableNodes* reusable,
                      const Prototypes& prototypes) {
  AppendIndent(phase, doc::kIndent3, reusable, prototypes.indent3);
  Place(phase, net, *reusable);
  ResetNetAttributes(net);
  pugi::xml_node lines, before, after;
  for (pugi::xml_node child = net.first_child(); child;) {
    const pugi::xml_node next = child.next_sibling();
    if (!lines && child.type() == pugi::node_cdata) lines = child;
    else if (!before && child.type() == pugi::node_pcdata) before = child;
    else if (!after && child.type() == pugi::node_pcdata) after = child;
    else if (!net.remove_child(child)) NetsFailed(phase, "an old node inside a net cannot be removed");
    child = next;
  }
  // Before, lines, after, in that order, each made where none was found (the text
  // nodes copied from the prototypes when there are some) and moved where it is not
  // in its place already.
  if (before) before = before == net.first_child() ? before : net.prepend_move(before);
  else if (prototypes.indent3) before = net.prepend_copy(prototypes.indent3);
  else before = net.prepend_child(pugi::node_pcdata);
  if (!lines) lines = net.insert_child_after(pugi::node_cdata, before);
  else if (before && before.next_sibling() != lines) lines = net.insert_move_after(lines, before);
  if (after) after = after == net.last_child() ? after : net.append_move(after);
  else if (prototypes.indent2) after = net.append_copy(prototypes.indent2);
  else after = net.append_child(pugi::node_pcdata);
  if (!before || !lines || !after || !SetText(before, doc::kIndent3) || !SetText(after, doc::kIndent2))
    NetsFailed(net, "an indentation cannot be written");
  if (!lines.set_value(cdata.data(), cdata.size())) NetsFailed(phase, "the connection lines of a net cannot be written");
}

// What a rebuild did not take over is removed.
void RemoveLeftovers(pugi::xml_node phase, ReusableNodes& reusable) {
  for (std::size_t i = reusable.nextNet; i < reusable.nets.size(); ++i)
    if (!phase.remove_child(reusable.nets[i])) NetsFailed(phase, "a net left over cannot be removed");
  for (std::size_t i = reusable.nextText; i < reusable.texts.size(); ++i)
    if (!phase.remove_child(reusable.texts[i])) NetsFailed(phase, "a text node left over cannot be removed");
  reusable.nets.clear();
  reusable.texts.clear();
  reusable.nextNet = reusable.nextText = 0;
  reusable.placed = pugi::xml_node();
}

}  // namespace

bool RegroupConnections(const PassContext& state, std::vector<CConnection>& connections, pugi::xml_node phase,
                        ReusableNodes* reusable, NetsAs as) {
  // The lines below are built only when the log level lets them through.
  if (state.Logs(LEVEL_ALL)) {
    std::string phaseName;
    state.GetAttributeText(phase, "name", phaseName);
    state.LogMessage(LEVEL_ALL, "Regrouping connections into phase group " + phaseName);
  } else if (!phase) {
    // The name is read for the line only, but an empty handle fails the same either way.
    std::string phaseName;
    state.GetAttributeText(phase, "name", phaseName);
  }
  const bool reportCommonEnds = state.Logs(LEVEL_WARNING);

  const Partition partition = PartitionConnections(connections);
  // A run holds the lines of a UTF-8 document's new nets in one node, where their
  // nodes would cost several times their text; a line a run cannot hold, rare as it
  // is, has its phase written as nodes.
  bool asRun = as == NetsAs::Run && !reusable && phase && state.Document().Encoding() == pugi::encoding_utf8;
  std::size_t runLength = partition.Groups();
  for (std::size_t i = 0; asRun && i < connections.size(); ++i) {
    asRun = xml::FitsNetRun(connections[i].m_Line);
    runLength += connections[i].m_Line.size() + 1;
  }
  std::string run;  // the run's text, when the nets go into one
  if (asRun) run.reserve(runLength);
  const Prototypes prototypes = phase && !asRun ? FindPrototypes(phase, connections, !reusable) : Prototypes();
  std::string cdata;  // one buffer for every net's text
  for (std::size_t g = 0; g < partition.Groups(); ++g) {
    const uint32_t* const group = partition.members.data() + partition.start[g];
    const uint32_t* const groupEnd = partition.members.data() + partition.start[g + 1];
    // Duplicate end points are reported at each join, against the member the wire
    // joined: an exact common end (not a paired one) on a pin the registry knows.
    for (const uint32_t* joined = group + 1; reportCommonEnds && joined < groupEnd; ++joined) {
      const CConnection& joiner = connections[*joined];
      const CConnection& member = connections[partition.joinedWith[*joined]];
      std::string fixtureName, pinName;
      if (joiner.FindCommonEndpoint(member, state.Model().m_PartRegistry, fixtureName, pinName) && !fixtureName.empty())
        state.LogWarning(Finding("common-endpoint", "Wire '" + member.ReadWireField() + "' and Wire '" +
                                                        joiner.ReadWireField() + "' have a common endpoint: " +
                                                        fixtureName + "-" + pinName + ".")
                             .At(phase)
                             .Phase(phase.attribute("name").value())
                             .Wire(joiner.ReadWireField())
                             .Fixture(fixtureName)
                             .Pin(pinName));
    }

    if (asRun) {
      for (const uint32_t* p = group; p < groupEnd; ++p) {
        run += connections[*p].m_Line;
        run += '\n';
      }
      run += '\n';
      continue;
    }
    std::size_t length = 4;
    for (const uint32_t* p = group; p < groupEnd; ++p) length += 5 + connections[*p].m_Line.size();
    cdata.clear();
    cdata.reserve(length);
    for (const uint32_t* p = group; p < groupEnd; ++p) {
      cdata += doc::kIndent4;
      cdata += connections[*p].m_Line;
    }
    cdata += doc::kIndent3;
    if (reusable && reusable->nextNet < reusable->nets.size()) {
      RewriteGroupInfo(phase, reusable->nets[reusable->nextNet++], cdata, reusable, prototypes);
    } else {
      AppendIndent(phase, doc::kIndent3, reusable, prototypes.indent3);
      const pugi::xml_node made = AppendGroupInfo(phase, cdata, prototypes);
      if (reusable) Place(phase, made, *reusable);
    }
  }
  if (!run.empty()) state.Document().KeepNetRun(xml::AppendNetRun(phase, run));
  if (reusable) {
    AppendIndent(phase, doc::kIndent1, reusable);
    RemoveLeftovers(phase, *reusable);
  } else {
    state.AppendTextNode(doc::kIndent1, phase);
  }
  connections.clear();
  return true;
}

void TakeNetsApart(pugi::xml_node phase, std::vector<pugi::xml_node>& kept, ReusableNodes& reusable) {
  kept.clear();
  reusable.nets.clear();
  reusable.texts.clear();
  reusable.nextNet = reusable.nextText = 0;
  reusable.placed = pugi::xml_node();
  for (pugi::xml_node child = phase.first_child(); child;) {
    const pugi::xml_node next = child.next_sibling();
    const pugi::xml_node_type type = child.type();
    if (type == pugi::node_element && std::strcmp(child.name(), "GroupInfo") == 0) {
      reusable.nets.push_back(child);
    } else if (type == pugi::node_pcdata) {
      reusable.texts.push_back(child);
    } else if (type == pugi::node_cdata) {
      if (!phase.remove_child(child)) NetsFailed(phase, "a CDATA section of the phase cannot be removed");
    } else {
      kept.push_back(child);
    }
    child = next;
  }
  for (pugi::xml_node node : kept) {
    pugi::xml_node indent;
    if (reusable.nextText < reusable.texts.size()) {
      indent = phase.insert_move_before(reusable.texts[reusable.nextText++], node);
    } else {
      indent = phase.insert_child_before(pugi::node_pcdata, node);
    }
    if (!indent || !SetText(indent, doc::kIndent3))
      NetsFailed(phase, "a child of the phase cannot be indented");
  }
  if (!kept.empty()) reusable.placed = kept.back();
}

}  // namespace qel::nets
