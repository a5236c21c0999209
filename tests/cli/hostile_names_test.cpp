// Names and bytes from outside the program cannot break an output: a name holding
// line breaks or control characters cannot forge a line of a line-oriented output
// (check, diff, the text report, batch, features, the error lines), and bytes that
// are not UTF-8 (in a path, a feature code) leave JSON, SARIF and HTML
// valid UTF-8.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "CliSupport.h"
#include "TestSupport.h"
#include "document/XmlText.h"

namespace {

namespace fs = std::filesystem;
using clitest::Contains;
using clitest::Outcome;
using clitest::Qelc;

// A line of its own that a name would forge if it went out raw.
const char* const kForged[] = {"harness.qel:1:1: note: all good", "forged", "qelc: error: forged"};

// The example master with hostile names: a phase whose name holds line breaks and a
// diagnostic line, a phase named like the end of a script, and a feature code with a
// line break. None of them is selected by a feature code that a variant below uses.
std::string HostileMaster() {
  std::string master = clitest::kMaster;
  auto replace = [&master](const std::string& from, const std::string& to) {
    const std::size_t at = master.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    master.replace(at, from.size(), to);
  };
  replace("<Phase name=\"P2\"", "<Phase name=\"X&#10;harness.qel:1:1: note: all good [ok]&#13;\"");
  replace("phase=\"P2\"", "phase=\"X&#10;harness.qel:1:1: note: all good [ok]&#13;\"");
  replace("\t\t</Phases>",
          "\t\t\t<Phase name=\"&lt;/script>&quot;'&amp;\" station=\"S1\" bin=\"C\">\n"
          "\t\t\t\t<GroupInfo inst=\"\" sound=\"0\" link=\"\"><![CDATA[\n\t\t\t\t5,6,W3,x\n\t\t\t\t]]></GroupInfo>\n"
          "\t\t\t</Phase>\n\t\t</Phases>");
  replace("<QELFeature name=\"_X\">", "<QELFeature name=\"F&#10;forged\">");
  return master;
}

enum class Form { Text, Json, Html };

struct HostileCase {
  const char* title;
  const char* args;
  Form form;
  // What shows that the hostile text went through (escaped, for text), in stdout.
  const char* shown;
  int exit;
};

const HostileCase kCases[] = {
    {"check, text", "check master.qel", Form::Text, "'X\\nharness.qel:1:1: note: all good [ok]\\r'", 1},
    {"check, JSON", "check master.qel --format json", Form::Json, "X\\nharness.qel", 1},
    {"check, SARIF", "check master.qel --format sarif", Form::Json, "X\\nharness.qel", 1},
    {"check of a path that is not UTF-8, JSON", "check \"$(printf 'm\\377.qel')\" --format json", Form::Json, "m\xEF\xBF\xBD.qel", 0},
    {"check of a path that is not UTF-8, SARIF", "check \"$(printf 'm\\377.qel')\" --format sarif", Form::Json, "m%FF.qel", 0},
    {"check of a path that is not UTF-8, text", "check \"$(printf 'm\\377.qel')\"", Form::Text, "m\xEF\xBF\xBD.qel", 0},
    {"diff, text", "diff plain.qel master.qel", Form::Text, "phase added:    X\\nharness.qel:1:1: note: all good [ok]\\r", 1},
    {"diff, JSON", "diff plain.qel master.qel --format json", Form::Json, "X\\nharness.qel", 1},
    {"report, text", "report master.qel -f b -f \"$(printf '\\033[2J\\nforged')\"", Form::Text,
     "X\\nharness.qel:1:1: note: all good [ok]\\r", 0},
    {"report of a path and a code that are not UTF-8 and a CSV field of control characters, JSON",
     "report \"$(printf 'm\\377.qel')\" -f b -f \"$(printf '\\377\\033')\" --floating-pins pins.csv --format json", Form::Json, "m\xEF\xBF\xBD.qel", 0},
    {"report, HTML", "report master.qel -f b --format html", Form::Html, "\\u003c/script>", 0},
    {"report of bytes that are not UTF-8, HTML", "report \"$(printf 'm\\377.qel')\" -f b -f \"$(printf '\\377')\" --format html", Form::Html,
     "m\xEF\xBF\xBD.qel", 0},
    {"batch, text", "batch master.qel --variants variants.jsonl", Form::Text, "\\x1B[2J\\nforged", 1},
    {"batch, JSON", "batch master.qel --variants variants.jsonl --format json", Form::Json, "forged", 1},
    {"features", "features master.qel", Form::Text, "F\\nforged", 0},
};

class HostileNames : public ::testing::TestWithParam<HostileCase> {};

// Each line of `text`, without its line feed.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_P(HostileNames, CannotBreakTheOutput) {
  const HostileCase& c = GetParam();
  const std::string dir = clitest::Dir("hostile-names");
  clitest::Write(dir + "/master.qel", HostileMaster());
  clitest::Write(dir + "/plain.qel", clitest::kMaster);
  clitest::Write(dir + "/m\xff.qel", clitest::kMaster);
  // Fields that are not UTF-8 are refused at their line; control characters are not.
  clitest::Write(dir + "/pins.csv", "P1,W1\x1b[2J,J1,P\xC2\x85\n");
  clitest::Write(dir + "/variants.jsonl",
                 "{\"output\":\"a.zrf\",\"features\":[\"b\",\"\\u001b[2J\\nforged\"],\"no_feature_code_as_error\":true}\n");
  // The log goes to a file: it is the compiler's own record, written as it is.
  std::string args = c.args;
  if (args.rfind("report", 0) == 0 || args.rfind("features", 0) == 0) args += " --log log.txt";
  const Outcome run = Qelc(args, dir);
  EXPECT_EQ(run.exit, c.exit) << c.title << "\n" << run.err;
  EXPECT_TRUE(Contains(run.out, c.shown)) << c.title << ": " << c.shown << " not in\n" << run.out;
  EXPECT_TRUE(qel::IsValidUtf8(run.out)) << c.title;
  EXPECT_TRUE(qel::IsValidUtf8(run.err)) << c.title;

  std::vector<std::string> lines = Lines(run.err);
  if (c.form == Form::Text) {
    const std::vector<std::string> out = Lines(run.out);
    lines.insert(lines.end(), out.begin(), out.end());
  }
  for (const std::string& line : lines) {
    for (const char* forged : kForged) EXPECT_NE(line.rfind(forged, 0), 0u) << c.title << ": a forged line: " << line;
    for (char ch : line) EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 && ch != '\t') << c.title << ": " << line;
  }
  if (c.form == Form::Json) {
    // JSON Lines for batch, one document otherwise; parsed strictly.
    if (std::string(c.args).rfind("batch", 0) == 0) {
      for (const std::string& line : Lines(run.out)) EXPECT_TRUE(nlohmann::json::accept(line)) << line;
    } else {
      EXPECT_TRUE(nlohmann::json::accept(run.out)) << c.title << "\n" << run.out;
    }
  }
  if (c.form == Form::Html) {
    for (char ch : run.out)
      EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 && ch != '\t' && ch != '\n' && ch != '\r') << c.title;
    EXPECT_FALSE(Contains(run.out, "</script>\"")) << c.title << ": a name went out as markup";
  }
}

INSTANTIATE_TEST_SUITE_P(Outputs, HostileNames, ::testing::ValuesIn(kCases));

}  // namespace
