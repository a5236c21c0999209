#include "document/NetRun.h"

#include <cstring>
#include <new>

#include "document/QelDocument.h"

namespace qel::xml {

namespace {

constexpr const char* kRunName = "#nets";

// The printing of a net around its lines, as the library prints the nodes of one.
constexpr std::string_view kNetOpens = "\n\t\t\t<GroupInfo inst=\"\" sound=\"0\" link=\"\">\n\t\t\t<![CDATA[";
constexpr std::string_view kNetCloses = "\n\t\t\t]]>\n\t\t</GroupInfo>";
constexpr std::string_view kLineOpens = "\n\t\t\t\t";

// Calls `net(lines)` for each net of the run's text, `lines` being its lines, each
// followed by a line feed.
template <typename Net>
void EachNet(std::string_view text, Net net) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = start;
    // A net ends at the first line feed that follows another (or starts the text).
    for (;;) {
      const std::size_t lineFeed = text.find('\n', end);
      if (lineFeed == std::string_view::npos) {
        end = text.size();
        break;
      }
      if (lineFeed == end) break;
      end = lineFeed + 1;
    }
    if (end > start) net(text.substr(start, end - start));
    start = end + 1;
  }
}

template <typename Line>
void EachLine(std::string_view lines, Line line) {
  std::size_t start = 0;
  while (start < lines.size()) {
    std::size_t end = lines.find('\n', start);
    if (end == std::string_view::npos) end = lines.size();
    line(lines.substr(start, end - start));
    start = end + 1;
  }
}

// Gathers the printing and hands it on in pieces of a few dozen KiB.
class Printing {
 public:
  explicit Printing(pugi::xml_writer& out) : m_Out(out) { m_Buffer.reserve(kPiece + 256); }
  ~Printing() { Flush(); }
  Printing(const Printing&) = delete;
  Printing& operator=(const Printing&) = delete;

  void Add(std::string_view text) {
    m_Buffer.append(text.data(), text.size());
    if (m_Buffer.size() >= kPiece) Flush();
  }

  // Text inside a CDATA section: "]]>" would end it, so the section is closed after
  // "]]" and a new one opened before ">", as the library prints such a text.
  void AddInCData(std::string_view text) {
    for (std::size_t end; (end = text.find("]]>")) != std::string_view::npos; text.remove_prefix(end + 2)) {
      Add(text.substr(0, end + 2));
      Add("]]><![CDATA[");
    }
    Add(text);
  }

 private:
  void Flush() {
    if (m_Buffer.empty()) return;
    m_Out.write(m_Buffer.data(), m_Buffer.size());
    m_Buffer.clear();
  }

  static constexpr std::size_t kPiece = 32 * 1024;
  pugi::xml_writer& m_Out;
  std::string m_Buffer;
};

void Require(bool done) {
  if (!done) throw std::bad_alloc();
}

}  // namespace

bool FitsNetRun(std::string_view line) {
  // Two searches of one character each: a search for any of a set asks, for every
  // character, whether it is one of the set.
  return !line.empty() && !std::memchr(line.data(), '\n', line.size()) && !std::memchr(line.data(), '\r', line.size());
}

pugi::xml_node AppendNetRun(pugi::xml_node parent, std::string_view text) {
  pugi::xml_node run = parent.append_child(pugi::node_pi);
  Require(run && run.set_name(kRunName) && run.set_value(text.data(), text.size()));
  return run;
}

bool IsNetRun(const pugi::xml_node& node) {
  return node.type() == pugi::node_pi && std::strcmp(node.name(), kRunName) == 0;
}

void PrintNetRun(const pugi::xml_node& run, pugi::xml_writer& out) {
  Printing printing(out);
  EachNet(run.value(), [&](std::string_view lines) {
    printing.Add(kNetOpens);
    EachLine(lines, [&](std::string_view line) {
      printing.Add(kLineOpens);
      printing.AddInCData(line);
    });
    printing.Add(kNetCloses);
  });
}

void ExpandNetRun(pugi::xml_node run) {
  pugi::xml_node parent = run.parent();
  std::string cdata;
  EachNet(run.value(), [&](std::string_view lines) {
    cdata.clear();
    EachLine(lines, [&](std::string_view line) {
      cdata += doc::kIndent4;
      cdata += line;
    });
    cdata += doc::kIndent3;
    pugi::xml_node before = parent.insert_child_before(pugi::node_pcdata, run);
    Require(before && before.set_value(doc::kIndent3));
    pugi::xml_node net = parent.insert_child_before("GroupInfo", run);
    Require(static_cast<bool>(net));
    Require(net.append_attribute("inst").set_value(""));
    Require(net.append_attribute("sound").set_value("0"));
    Require(net.append_attribute("link").set_value(""));
    pugi::xml_node opening = net.append_child(pugi::node_pcdata);
    Require(opening && opening.set_value(doc::kIndent3));
    pugi::xml_node text = net.append_child(pugi::node_cdata);
    Require(text && text.set_value(cdata.data(), cdata.size()));
    pugi::xml_node closing = net.append_child(pugi::node_pcdata);
    Require(closing && closing.set_value(doc::kIndent2));
  });
  Require(parent.remove_child(run));
}

std::vector<pugi::xml_node> FindNetRuns(const pugi::xml_node& root) {
  std::vector<pugi::xml_node> runs;
  // Document order without recursion: the depth of the tree comes from the input.
  for (pugi::xml_node node = root; node;) {
    if (IsNetRun(node)) runs.push_back(node);
    if (pugi::xml_node child = node.first_child()) {
      node = child;
      continue;
    }
    while (node && node != root && !node.next_sibling()) node = node.parent();
    node = node && node != root ? node.next_sibling() : pugi::xml_node();
  }
  return runs;
}

}  // namespace qel::xml
