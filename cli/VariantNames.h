// The names a user types for a variant (feature codes, kits, variables, the letters
// of the option text) against what the master program and the compiler know, found
// before the variant is compiled, each with what was probably meant.
#pragma once

#include <string>
#include <vector>

#include "qel/Diagnostic.h"
#include "qel/FeatureLookup.h"

namespace qelc {

// The catalogue code nearest to `code` when it is close enough to be a slip: letter
// case is ignored, then an edit distance of at most two (a '*' code is compared
// without its '*'). Empty when none is close.
std::string ClosestFeatureCode(const std::string& code, const std::vector<std::string>& catalogue);

// The findings below are records with their code and subject; the caller gives them
// their severity and file.
qel::Diagnostic Finding(const char* code, std::string message);

// One finding per NAME=VALUE whose name is no program or part-number variable, with
// the name meant ('CTN' -> '$CTN') where one is close.
std::vector<qel::Diagnostic> UnknownVariables(const std::vector<std::string>& assignments);

// One finding per kit that no feature code selects: a kit only marks a code that the
// master program may lack, so by itself it selects nothing.
std::vector<qel::Diagnostic> UnselectedKits(const std::vector<std::string>& kits, const std::vector<std::string>& features);

// One finding per selected code (`features`, which `lookup` answers for) that the
// master program lacks. Without `strict` only the codes that are no kit and for which
// a near catalogue code is known: the compile's own warning names the others, and a
// kit is meant to be a code the master program may lack.
std::vector<qel::Diagnostic> MissingCodes(const qel::FeatureLookup& lookup, const std::vector<std::string>& features,
                                          const std::vector<std::string>& kits, bool strict);

}  // namespace qelc
