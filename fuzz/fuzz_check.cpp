// Arbitrary bytes as a master program for the check, with the trailer's option text,
// floating-pin rows and (flag V) one variant of the trailer's variables compiled in
// memory. The check must finish without an exception, and every diagnostic must be a
// position inside its file, counted and in order.
#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>

#include "FuzzSupport.h"
#include "qel/Check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const qelfuzz::FuzzInput input = qelfuzz::SplitInput(data, size);
  qel::CheckRequest request;
  request.master = "fuzz.qel";
  request.options = input.script.options;
  if (!input.script.pinRows.empty()) {
    request.hasFloatingPins = true;
    request.floatingPinsFile = "pins.csv";
    for (std::size_t i = 0; i < input.script.pinRows.size(); ++i)
      request.floatingPins.push_back(qel::CheckTableRow{i + 1, input.script.pinRows[i]});
  }
  if (input.script.flags.find('V') != std::string::npos) {
    request.hasVariants = true;
    request.variantsFile = "variants.jsonl";
    qel::CheckVariant variant;
    variant.line = 1;
    variant.features = {"*"};  // the first code of the catalogue
    variant.variables = input.script.variables;
    variant.warningsAsErrors = input.script.flags.find('W') != std::string::npos;
    request.variants.push_back(variant);
  }

  const qel::CheckReport report = qel::CheckMasterText(input.master, request);

  std::size_t lines = 1;
  for (char ch : input.master)
    if (ch == '\n') ++lines;
  std::size_t errors = 0, warnings = 0, notes = 0;
  const qel::Diagnostic* previous = nullptr;
  for (const qel::Diagnostic& d : report.diagnostics) {
    const std::string context = d.file + ":" + std::to_string(d.line) + ":" + std::to_string(d.column) + " " + d.code;
    qelfuzz::Check(!d.code.empty() && !d.message.empty(), "a diagnostic without code or message", context);
    if (d.file == request.master) {
      // A master read in another encoding may have more lines in its UTF-8 form, but
      // never more than it has bytes.
      qelfuzz::Check(d.line >= 1 && d.column >= 1, "a position before the start of the master", context);
      qelfuzz::Check(d.line <= lines || d.line <= input.master.size() + 1, "a line past the end of the master",
                     context);
    }
    if (previous)
      qelfuzz::Check(std::tie(previous->file, previous->line, previous->column) <= std::tie(d.file, d.line, d.column),
                     "diagnostics out of order", context);
    previous = &d;
    (d.severity == qel::Severity::Error ? errors : d.severity == qel::Severity::Warning ? warnings : notes)++;
  }
  qelfuzz::Check(errors == report.errors && warnings == report.warnings && notes == report.notes,
                 "the counts do not match the diagnostics");
  return 0;
}
