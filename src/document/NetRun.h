// A run of nets held as text in one node. A phase the compiler writes anew would hold,
// for each of its nets, five nodes and three attributes (about 440 bytes before the
// connection lines); a run holds the lines alone, and the printing of the document
// writes out, in its place, exactly the nodes it stands for:
//
//   \n\t\t\t<GroupInfo inst="" sound="0" link="">\n\t\t\t<![CDATA[
//   \n\t\t\t\tLINE ... \n\t\t\t\tLINE\n\t\t\t]]>\n\t\t</GroupInfo>
//
// for each net, one after the other. The node is a processing instruction whose name
// no parser makes ('#' can start no XML name); its value is each net's lines, each
// followed by a line feed, and a blank line after each net. A line is never empty and
// holds neither a line feed nor a carriage return (the line breaks a save normalises).
//
// The document's own printer knows nothing of runs: the whole document is printed
// through WriteDocument with the runs listed (ProgramDocument keeps that list), and a
// reader that walks the nets has them expanded into their nodes first.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

namespace qel::xml {

// Whether a line may stand in a run: not empty, and without a line feed or a
// carriage return.
bool FitsNetRun(std::string_view line);

// Appends to `parent` a run holding `text` (the format above). Throws std::bad_alloc
// when the document has no room for it.
pugi::xml_node AppendNetRun(pugi::xml_node parent, std::string_view text);

bool IsNetRun(const pugi::xml_node& node);

// Writes the printing of the nodes `run` stands for, in UTF-8.
void PrintNetRun(const pugi::xml_node& run, pugi::xml_writer& out);

// Puts the nodes `run` stands for in its place and removes it. Throws std::bad_alloc
// when the document has no room for them.
void ExpandNetRun(pugi::xml_node run);

// Every run in the subtree of `root`, in document order (a walk of the whole subtree).
std::vector<pugi::xml_node> FindNetRuns(const pugi::xml_node& root);

}  // namespace qel::xml
