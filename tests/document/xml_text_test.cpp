// Text from outside the program made fit for the log (valid UTF-8) and for a comment.
#include <gtest/gtest.h>

#include "document/XmlText.h"

namespace {

using qel::CommentSafeText;
using qel::IsValidUtf8;
using qel::ToValidUtf8;

#define FFFD "\xEF\xBF\xBD"

struct TextCase {
  std::string input;
  std::string expected;
};

TEST(ToValidUtf8, WritesEachIllFormedPartAsOneReplacementCharacter) {
  const TextCase cases[] = {
      {"plain ASCII", "plain ASCII"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},                // two-byte characters stay
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},                          // three bytes
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},                  // four bytes
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},                  // U+10FFFF, the last one
      {"a\xFF" "b", "a" FFFD "b"},                               // a byte that begins nothing
      {"\x80", FFFD},                                            // a lone continuation byte
      {"a\xC0\x80" "b", "a" FFFD FFFD "b"},                      // overlong NUL: two parts
      {"\xE0\x80\xAF", FFFD FFFD FFFD},                          // overlong three-byte form
      {"\xED\xA0\x80", FFFD FFFD FFFD},                          // a surrogate
      {"\xF4\x90\x80\x80", FFFD FFFD FFFD FFFD},                 // beyond U+10FFFF
      {"\xF5\x80", FFFD FFFD},
      {"x\xE2\x82", "x" FFFD},                                   // cut short at the end: one part
      {"\xE2\x82x", FFFD "x"},                                   // cut short before ASCII
      {"\xF0\x9F\x98", FFFD},
      {"\xC3", FFFD},
      {std::string("a\0b", 3), std::string("a\0b", 3)},         // NUL is UTF-8; the log may hold it
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(ToValidUtf8(c.input), c.expected) << c.input;
    EXPECT_TRUE(IsValidUtf8(ToValidUtf8(c.input))) << c.input;
    EXPECT_EQ(IsValidUtf8(c.input), c.input == c.expected) << c.input;
  }
}

TEST(CommentSafeText, LeavesNothingAnXmlCommentCannotHold) {
  const TextCase cases[] = {
      {"/home/qa/master.qel", "/home/qa/master.qel"},
      {"/tmp/a--b/m.qel", "/tmp/a-?b/m.qel"},  // "--" would end the comment
      {"a---b", "a-?-b"},
      {"a----b", "a-?-?b"},
      {"tab\tand\nline", "tab\tand\nline"},
      {"bell\x07" "esc\x1B", "bell?esc?"},
      {"\xEF\xBF\xBE\xEF\xBF\xBF", "??"},       // U+FFFE and U+FFFF are no XML characters
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},         // U+FFFD is one
      {"caf\xE9", "caf" FFFD},                  // a Latin-1 byte in a file name
  };
  for (const TextCase& c : cases) EXPECT_EQ(CommentSafeText(c.input), c.expected) << c.input;
}

}  // namespace
