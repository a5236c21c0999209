// qelc explain: what a diagnostic code means, why it matters and how to fix it, with
// a small example; without a code, the list of every code.
#include <algorithm>
#include <iostream>
#include <memory>
#include <sstream>

#include "Arguments.h"
#include "Commands.h"
#include "Diagnostics.h"
#include "qel/DiagnosticCodes.h"

namespace qelc {

namespace {

// The limit counts bytes, without the line break.
constexpr std::size_t kWidth = 78;

// `paragraph` broken at blanks into lines of at most kWidth characters (a longer word
// stands on a line of its own).
std::string Wrap(const std::string& paragraph) {
  std::istringstream words(paragraph);
  std::string out, line, word;
  while (words >> word) {
    // The added 1 is the blank before the word: on a line of 70, a word of 7 fits exactly (78),
    // while one of 8 would make 79 and starts a new line. The test for an empty line keeps an
    // overlong word from putting a blank line before itself.
    if (!line.empty() && line.size() + 1 + word.size() > kWidth) {
      out += line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) out += line + "\n";
  return out;
}

// Without a code, lists the whole table; with one, prints its explanation. An unknown code is a
// usage error, and its message suggests the closest known code if ClosestName finds one.
int RunExplain(const std::string& code) {
  const qel::DiagnosticCodeInfo* begin = qel::DiagnosticCodesBegin();
  const qel::DiagnosticCodeInfo* end = qel::DiagnosticCodesEnd();
  if (code.empty()) {
    std::size_t width = 0;
    // A first pass finds the longest code, so that the second can pad every name to that width
    // plus two blanks.
    for (const qel::DiagnosticCodeInfo* i = begin; i != end; ++i) width = std::max(width, std::string(i->code).size());
    for (const qel::DiagnosticCodeInfo* i = begin; i != end; ++i) {
      std::string name = i->code;
      std::string severity = qel::SeverityName(i->severity);
      // The severity column is 9 wide. The subtraction is unsigned, so a severity name must not be
      // longer than that.
      std::cout << name << std::string(width + 2 - name.size(), ' ') << severity
                << std::string(9 - severity.size(), ' ') << i->summary << "\n";
    }
    std::cout << std::flush;
    return kExitOk;
  }
  const qel::DiagnosticCodeInfo* info = qel::FindDiagnosticCode(code);
  if (!info) {
    std::vector<std::string> known;
    for (const qel::DiagnosticCodeInfo* i = begin; i != end; ++i) known.push_back(i->code);
    std::string message = "no diagnostic has the code '" + code + "'";
    const std::string closest = ClosestName(code, known);
    if (!closest.empty()) message += "; did you mean '" + closest + "'?";
    PrintError(message + " ('qelc explain' lists every code)");
    return kExitUsage;
  }
  std::cout << FormatExplanation(*info) << std::flush;
  return kExitOk;
}

}  // namespace

// Returns the heading, the description and the example as one text. The heading and the
// description are wrapped; the example keeps its own line breaks, because wrapping would destroy
// its layout.
std::string FormatExplanation(const qel::DiagnosticCodeInfo& info) {
  std::string out = Wrap(std::string(info.code) + " (" + qel::SeverityName(info.severity) + "): " + info.summary);
  const std::string description = info.description;
  // Blank lines separate paragraphs, and each is wrapped on its own after an empty line. The last
  // one ends at the end of the text, and the step of two then passes the size and stops the loop.
  for (std::size_t at = 0; at <= description.size();) {
    std::size_t next = description.find("\n\n", at);
    if (next == std::string::npos) next = description.size();
    out += "\n" + Wrap(description.substr(at, next - at));
    at = next + 2;
  }
  out += "\nExample:\n";
  std::istringstream example(info.example);
  for (std::string line; std::getline(example, line);) out += "    " + line + "\n";
  return out;
}

void setup_explain(CLI::App& app) {
  // Stays empty when CODE is not given, which is what makes RunExplain print the list.
  auto code = std::make_shared<std::string>();
  CLI::App* cmd = app.add_subcommand(
      "explain", "Explain a diagnostic code: what it means, why it matters, how to fix it; without CODE, list them");
  cmd->add_option("CODE", *code, "A diagnostic code, as 'qelc check' prints it in brackets (e.g. unknown-phase)");
  cmd->callback([code] {
    int exit = RunExplain(*code);
    if (exit != kExitOk) Exit(exit);
  });
}

}  // namespace qelc
