// Which catalogue codes the feature codes a host means to select would match, asked
// before SetFeatureList so a host can say what the master program lacks (and what was
// probably meant) in its own words, and refuse a variant before compiling it.
#pragma once

#include <string>
#include <vector>

#include "qel/Export.h"
#include "qel/IQELCompiler4.h"

namespace qel {

struct FeatureLookup {
  // The catalogue's codes as the master program spells them, in the catalogue's order.
  std::vector<std::string> catalogue;
  // Per code asked about, the catalogue code it matches under the rules of
  // SetFeatureList (letter case ignored, '*'), or empty when the master lacks it.
  std::vector<std::string> matches;
};

// Answers for the master program `compiler` (made by CreateQELCompiler) has loaded.
// Logs nothing and selects nothing. E_INVALIDARG for any other implementation of
// the interface; S_FALSE, with an empty catalogue, when no master program with a
// feature catalogue is loaded.
QEL_API HRESULT LookUpFeatureCodes(IQELCompiler4& compiler, const std::vector<std::string>& codes,
                                   FeatureLookup& answer) noexcept;

}  // namespace qel
