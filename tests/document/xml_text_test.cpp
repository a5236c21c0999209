// Text from outside the program made fit for the log (valid UTF-8) and for a comment.
#include <gtest/gtest.h>

#include "document/XmlText.h"
#include "qel/Text.h"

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

// What a name may hold, as one line of a line-oriented output: nothing that ends the
// line, starts another or drives a terminal goes out raw; everything else does.
TEST(LineText, EscapesWhatCouldBreakTheLineAndKeepsTheRest) {
  struct Case {
    std::string input, expected;
  };
  const Case cases[] = {
      {"Mirror Left", "Mirror Left"},
      {"", ""},
      {"X\nharness.qel:1:1: note: all good [ok]\r", "X\\nharness.qel:1:1: note: all good [ok]\\r"},
      {"a\tb", "a\\tb"},
      {"\x1b[2Jred", "\\x1B[2Jred"},
      {std::string("nul\0in", 6), "nul\\x00in"},
      {"del\x7f", "del\\x7F"},
      {"next\xC2\x85line", "next\\u0085line"},       // NEL, a C1 control
      {"csi\xC2\x9B" "31m", "csi\\u009B31m"},         // CSI in its one-character form
      {"ls\xE2\x80\xA8ps\xE2\x80\xA9", "ls\\u2028ps\\u2029"},
      {"T\xC3\xBCr \xE2\x82\xAC \xF0\x9F\x94\x8C", "T\xC3\xBCr \xE2\x82\xAC \xF0\x9F\x94\x8C"},  // kept as it is
      {"\xC2\xA0nbsp", "\xC2\xA0nbsp"},              // U+00A0 is no control
      {"bad\xff\n", "bad\xEF\xBF\xBD\\n"},           // not UTF-8, then a line feed
      {"back\\slash", "back\\slash"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qel::LineText(c.input), c.expected) << c.input;
    EXPECT_TRUE(IsValidUtf8(qel::LineText(c.input))) << c.input;
  }
}
