/*
 * Compares the variables, kits and feature codes a user typed with the known ones and returns a
 * diagnostic for each that does not fit. The three checks go through their input in order, build
 * each record with Finding and then add the name it is about. Suggestions come from ClosestName,
 * which feature codes reach through ClosestFeatureCode so that letter case and '*' do not count.
 * Nothing is kept between calls.
 */
#include "VariantNames.h"

#include <algorithm>
#include <cctype>
#include <unordered_set>

#include "Arguments.h"

namespace qelc {

namespace {

// The names SetProgramVar takes: program variables, then part-number variables.
const char* const kVariableNames[] = {"$CTN", "$CCD", "$CPN", "$CLO", "$CAU", "$CMA", "$IF1", "$IF2", "$IF3",
                                      "$IF4", "$IF5", "$PRT", "$REV", "$IF6", "$IF7", "$IF8", "$IF9"};

std::string Upper(std::string text) {
  // The cast matters because toupper is undefined for a negative char, which a byte above 127 can
  // be.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

}  // namespace

// Fills in only the code and the message; the checks below set `variable` or `feature` on the
// record after adding it to their list.
qel::Diagnostic Finding(const char* code, std::string message) {
  qel::Diagnostic d;
  d.code = code;
  d.message = std::move(message);
  return d;
}

namespace {

}  // namespace

std::string ClosestFeatureCode(const std::string& code, const std::vector<std::string>& catalogue) {
  // Holds the catalogue in the same order, so an index here leads back to the code as the
  // catalogue spells it: "*abc" is compared as "ABC" but returned as "*abc".
  std::vector<std::string> folded;
  folded.reserve(catalogue.size());
  for (const std::string& name : catalogue) {
    std::string key = Upper(name);
    key.erase(std::remove(key.begin(), key.end(), '*'), key.end());
    folded.push_back(key);
  }
  const std::string closest = ClosestName(Upper(code), folded);
  if (closest.empty()) return std::string();
  // When two catalogue codes fold to the same text, the first one is returned.
  for (std::size_t i = 0; i < folded.size(); ++i)
    if (folded[i] == closest) return catalogue[i];
  return std::string();
}

std::vector<qel::Diagnostic> UnknownVariables(const std::vector<std::string>& assignments) {
  std::vector<std::string> known(std::begin(kVariableNames), std::end(kVariableNames));
  std::vector<qel::Diagnostic> messages;
  for (const std::string& assignment : assignments) {
    // Without a '=' find returns npos and the whole text is taken as the name; "$REV=2" gives
    // "$REV".
    const std::string name = assignment.substr(0, assignment.find('='));
    // The comparison is exact, so "$rev" is reported although only its letter case differs.
    if (std::find(known.begin(), known.end(), name) != known.end()) continue;
    std::string message = "--var " + Quoted(name) + ": the compiler has no variable of that name";
    std::string meant;
    if (name.empty() || name[0] != '$') {
      // A forgotten '$' is tried before the nearest name, since it gives a certain match: "ctn"
      // becomes "$CTN".
      if (std::find(known.begin(), known.end(), "$" + Upper(name)) != known.end()) meant = "$" + Upper(name);
    }
    if (meant.empty()) meant = ClosestName(Upper(name), known);
    if (!meant.empty()) message += "; did you mean " + Quoted(meant) + "?";
    // After a suggestion the message has ended in a question mark, so the hint starts a new
    // sentence; otherwise it continues the first one.
    if (name.empty() || name[0] != '$') message += meant.empty() ? "; variable names start with '$'" : " Variable names start with '$'.";
    messages.push_back(Finding("unknown-variable", message));
    messages.back().variable = name;
  }
  return messages;
}

std::vector<qel::Diagnostic> UnselectedKits(const std::vector<std::string>& kits, const std::vector<std::string>& features) {
  // Kits compare with the selected codes exactly, as the selection compares them.
  const std::unordered_set<std::string> selected(features.begin(), features.end());
  std::vector<qel::Diagnostic> messages;
  for (const std::string& kit : kits) {
    // A kit given twice without being selected is reported twice, as nothing here removes
    // duplicates.
    if (selected.count(kit)) continue;
    messages.push_back(Finding("kit-not-selected", "kit " + Quoted(kit) +
                                                       " is given with -k but no -f selects it, so it has no effect: a "
                                                       "kit only marks a code that the master program may lack; select "
                                                       "it with -f " +
                                                       Quoted(kit) + " as well"));
    messages.back().feature = kit;
  }
  return messages;
}

std::vector<qel::Diagnostic> MissingCodes(const qel::FeatureLookup& lookup, const std::vector<std::string>& features,
                                          const std::vector<std::string>& kits, bool strict) {
  std::vector<qel::Diagnostic> messages;
  const std::unordered_set<std::string> kitSet(kits.begin(), kits.end());
  std::unordered_set<std::string> told;
  // matches[i] belongs to features[i], so the two are walked by one index and the shorter one ends
  // the loop.
  for (std::size_t i = 0; i < features.size() && i < lookup.matches.size(); ++i) {
    const std::string& code = features[i];
    // Only a code without a match enters `told`, and its second occurrence stops here, so a
    // repeated code is reported once at most.
    if (!lookup.matches[i].empty() || !told.insert(code).second) continue;
    // A kit marks a code the master program may lack: only --strict objects to it.
    if (!strict && kitSet.count(code)) continue;
    const std::string closest = ClosestFeatureCode(code, lookup.catalogue);
    // Without --strict a finding is worth making only for its suggestion, so a code with nothing
    // near it is passed over.
    if (!strict && closest.empty()) continue;
    std::string message = (kitSet.count(code) ? "kit " : "feature code ") + Quoted(code) +
                          " is not in the master program's catalogue";
    if (!closest.empty()) message += "; did you mean " + Quoted(closest) + "?";
    // Under --strict a missing kit is reported too, with its own code, so that it can be told from
    // a plain feature code.
    messages.push_back(Finding(kitSet.count(code) ? "unknown-kit" : "unknown-feature", message));
    messages.back().feature = code;
  }
  return messages;
}

}  // namespace qelc
