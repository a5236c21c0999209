// How text from outside the program (a name in a master program, a path, a value of
// the caller's) is shown in qelc's line-oriented outputs: the check and diff lines,
// the text report, the batch result lines, the feature list, the error lines.
#pragma once

#include <string>
#include <string_view>

#include "qel/Export.h"

namespace qel {

// `text` made valid UTF-8: every ill-formed sequence becomes U+FFFD, one for each
// maximal part that could have begun a character, as in the log; valid text comes
// back unchanged.
QEL_API std::string ValidUtf8(std::string_view text);

// `text` fit to stand inside one line: valid UTF-8 as above, with every character
// that could end the line, begin another or drive a terminal written as an escape:
// "\n", "\r" and "\t", "\xNN" for the other C0 controls and DEL, and "\u0085" (say)
// for the C1 controls and the line and paragraph separators U+2028 and U+2029. A
// name cannot then forge a line of its own. Text without them comes back unchanged.
QEL_API std::string LineText(std::string_view text);

}  // namespace qel
