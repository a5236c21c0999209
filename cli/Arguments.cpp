/*
 * Expands response files in place, depth first, so the lines of a file take the position of the
 * argument that named it. It also picks the nearest known name for a mistyped one by edit
 * distance. The two public functions share no state.
 */
#include "Arguments.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace qelc {

namespace {

// Arguments from the command line have depth 0, so response files are read at depths 0 to 15 and
// one at depth 16 throws.
constexpr int kMaxResponseDepth = 16;

void Expand(const std::string& argument, int depth, std::vector<std::string>& out) {
  std::error_code ec;
  if (argument.size() < 2 || argument[0] != '@' ||
      !std::filesystem::is_regular_file(std::filesystem::u8path(argument.substr(1)), ec)) {
    out.push_back(argument);
    return;
  }
  const std::string path = argument.substr(1);
  if (depth >= kMaxResponseDepth)
    throw std::runtime_error("response file '" + path + "' is nested too deep (does it name itself?)");
  std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the response file '" + path + "'");
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    Expand(line, depth + 1, out);
  }
  // getline stops at the end of the file as well; bad() marks a real read failure.
  if (in.bad()) throw std::runtime_error("cannot read the response file '" + path + "'");
}

// Keeps one row of the distance table; diagonal saves the old value that the next column still
// needs. Swapped letters cost two, so "chekc" to "check" is 2.
std::size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

std::vector<std::string> ExpandResponseFiles(const std::vector<std::string>& arguments) {
  std::vector<std::string> out;
  for (const std::string& argument : arguments) Expand(argument, 0, out);
  return out;
}

std::string ClosestName(const std::string& name, const std::vector<std::string>& known) {
  std::string best;
  std::size_t bestDistance = 3;
  for (const std::string& candidate : known) {
    std::size_t distance = EditDistance(name, candidate);
    // A typed prefix counts as 1, so "comp" finds "compile" although three letters are missing; an
    // exact match still wins with 0.
    if (!name.empty() && candidate.rfind(name, 0) == 0) distance = std::min<std::size_t>(distance, 1);
    if (distance < bestDistance) {
      best = candidate;
      bestDistance = distance;
    }
  }
  return best;
}

}  // namespace qelc
