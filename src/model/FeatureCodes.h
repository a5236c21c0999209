// Feature-code comparison: ASCII case folding, and a `*` ends the significant part.
#pragma once

#include <string>

#include <pugixml.hpp>

namespace qel {

// Negative, zero or positive as `a` (the code looked up, or the name entered) sorts
// before, equal to or after `b` (a catalogue name). Not a strict weak ordering once
// a `*` appears, so never hand it to an ordered container as its comparator.
int CompareFeatureCodes(const std::string& a, const std::string& b);

struct FeatureEntry {
  std::string name;  // as spelled in the master program
  pugi::xml_node element;
};

}  // namespace qel
