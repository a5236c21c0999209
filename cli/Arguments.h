// The command line before it is parsed: response files and the subcommand's name.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace qelc {

// The arguments with every "@FILE" replaced by the lines of FILE, one argument per
// line, as compilers read response files: a carriage return before the line feed is
// dropped, empty lines are skipped, and a response file may name others. An
// argument "@FILE" whose file does not exist stays as it is. Throws
// std::runtime_error for a response file that exists but cannot be read, or for
// response files nested too deep (a file that names itself).
std::vector<std::string> ExpandResponseFiles(const std::vector<std::string>& arguments);

// The known name closest to `name` when it is close enough to be a slip of the
// keyboard (an edit distance of at most two, or a prefix); empty otherwise.
std::string ClosestName(const std::string& name, const std::vector<std::string>& known);

}  // namespace qelc
