// Text that reaches the output or the log from outside the program: a path, a
// caller's value. A Linux file name is bytes, a host may pass anything, and neither
// XML nor a log that a host decodes as UTF-8 can carry bytes that are no UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace qel {

bool IsValidUtf8(std::string_view text);

// The text with every ill-formed UTF-8 sequence written as U+FFFD, one for each
// maximal part of a sequence that could have begun a character; valid text comes
// back unchanged.
std::string ToValidUtf8(std::string_view text);

// What a comment can carry of `text`: valid UTF-8 as above, a '?' for every
// character XML does not allow (control characters other than tab, line feed and
// carriage return; U+FFFE and U+FFFF), and a '?' for a '-' that follows a '-', since
// "--" would end the comment.
std::string CommentSafeText(std::string_view text);

}  // namespace qel
