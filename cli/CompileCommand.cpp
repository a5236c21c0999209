// qelc compile: one variant of a master program, through one compiler session,
// in the order a host makes the calls.
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

#include "CheckCommand.h"
#include "Commands.h"
#include "Csv.h"
#include "Diagnostics.h"
#include "PinTable.h"
#include "System.h"
#include "VariantNames.h"
#include "qel/Check.h"
#include "qel/FeatureLookup.h"
#include "qel/Report.h"
#include "qel/SaveOptions.h"

namespace qelc {

// The switches come first and the --options text last, so the flag letters cannot be read as the
// separator of an 's' that ends that text: --alt-fixture-names with --options s gives "as", not
// "sa". The separator directly follows its own 's', so a wire separator '-' with --pins-by-feature
// gives "s-f".
std::string OptionText(const CompileOptions& o) {
  std::string text;
  if (!o.wireSeparator.empty()) text += "s" + o.wireSeparator;
  if (o.altFixtureNames) text += 'a';
  if (o.pinsByFeature) text += 'f';
  return text + o.options;
}

// Reads the text as one 's', the first, whose next character is the separator; a, f and that pair
// have a meaning and the rest is collected as ignored. For "s-ax", s is 0 and separator is 1, so
// '-' passes, 'a' is known and 'x' is reported. A second 's' is reported as well, unless it is the
// separator itself, as in "ss".
std::vector<std::string> OptionTextWarnings(const std::string& text) {
  std::vector<std::string> warnings;
  const std::size_t s = text.find('s');
  // An 's' that ends the text has no separator: the position stays npos, which no index in the
  // loop equals, and no warning is given for it.
  const std::size_t separator = s == std::string::npos || s + 1 >= text.size() ? std::string::npos : s + 1;
  std::string ignored;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == separator || c == 'a' || c == 'f' || i == s) continue;
    // A letter that occurs several times is listed once, in the order of first appearance; the
    // size of this string also picks "means" or "mean" below.
    if (ignored.find(c) == std::string::npos) ignored += c;
  }
  if (!ignored.empty()) {
    std::string list;
    for (char c : ignored) list += (list.empty() ? "'" : ", '") + std::string(1, c) + "'";
    warnings.push_back("--options '" + text + "': " + list + (ignored.size() == 1 ? " means" : " mean") +
                       " nothing; only a, f and s followed by the separator do");
  }
  // A letter or digit after 's' is more likely a further option than a separator, hence the
  // warning: "sa" cuts wires at 'a' and also switches a on. The cast is needed because isalnum is
  // undefined for negative char values, which bytes above 127 can be.
  if (separator != std::string::npos && std::isalnum(static_cast<unsigned char>(text[separator]))) {
    warnings.push_back("--options '" + text + "': 's' takes the next character '" + text.substr(separator, 1) +
                       "' as the wire separator" +
                       (text[separator] == 'a' || text[separator] == 'f'
                            ? ", which also switches option '" + text.substr(separator, 1) + "' on"
                            : std::string()));
  }
  return warnings;
}

// Gives a function that loads the master into whichever session it is handed. A file is loaded by
// its absolute path on each call; standard input is read here, once, and its shared form is
// captured, so the returned function can be called or copied without reading again. Reading may
// throw, which UsableLoader handles.
MasterLoader LoaderFor(const std::string& master) {
  if (master != kStdio) {
    const std::string path = AbsolutePath(master);
    return [path](qel::IQELCompiler4& c) { return c.SetQELFileName(path); };
  }
  std::string bytes = ReadInput(kStdio);
  std::shared_ptr<const qel::SharedMaster> shared = qel::SharedMaster::FromBuffer(kStdinName, bytes.data(), bytes.size());
  // A null `shared` is not reported here but when the loader runs, so it surfaces in DriveCompile
  // as a failed load with a result code. Capturing the shared_ptr keeps the master alive as long
  // as a copy of the loader exists.
  return [shared](qel::IQELCompiler4& c) { return shared ? qel::LoadSharedMaster(c, *shared) : E_OUTOFMEMORY; };
}

// LoaderFor with an unreadable standard input turned into a usage error. RunCompile calls it
// before it creates the session and the log file, so that such an error leaves neither behind.
// UsageError does not return, so the catch needs no value.
MasterLoader UsableLoader(const std::string& master) {
  try {
    return LoaderFor(master);
  } catch (const std::exception& e) {
    UsageError(e.what());
  }
}

namespace {

// The rows of the floating-pin table that a compile would pass over (an unknown phase,
// feature code, wire, fixture or pin), each at its row, as the check finds them.
std::vector<qel::Diagnostic> SkippedPinRows(const CompileOptions& o, const qel::StringArray& table) {
  // Runs the check on the master with this table and keeps its errors about the table alone. The
  // file name put into the request is what the results are filtered by below, so both places must
  // use the same spelling.
  qel::CheckRequest request;
  request.master = o.master == kStdio ? std::string(kStdinName) : o.master;
  request.options = OptionText(o);
  request.hasFloatingPins = true;
  if (!o.floatingPins.empty()) {
    // "<stdin>" can stand for the table here without being mistaken for the master in the filter
    // below, because PrepareVariant refuses a command line where both are "-".
    request.floatingPinsFile = o.floatingPins == kStdio ? std::string(kStdinName) : o.floatingPins;
    request.floatingPins = ReadTableRows(ReadInput(o.floatingPins));
  } else {
    // Rows given inline (a batch line's array): numbered from 1.
    request.floatingPinsFile = kInlineRows;
    // A table of any other dimension yields no rows, and so no findings about them.
    if (table.Dimensions() == 2) {
      // Both bounds are inclusive and need not start at 0 or 1, so the row number is the distance
      // from the lower bound plus one: with bounds 0 to 2 the rows are numbered 1, 2 and 3.
      for (int64_t r = table.LowerBound(0); r <= table.UpperBound(0); ++r) {
        qel::CheckTableRow row;
        row.line = static_cast<std::size_t>(r - table.LowerBound(0) + 1);
        for (int64_t col = table.LowerBound(1); col <= table.UpperBound(1); ++col) row.cells.push_back(table.At(r, col));
        request.floatingPins.push_back(std::move(row));
      }
    }
  }
  const qel::CheckReport report =
      o.master == kStdio ? qel::CheckMasterText(ReadInput(kStdio), request) : qel::CheckMaster(request);
  std::vector<qel::Diagnostic> skipped;
  for (const qel::Diagnostic& d : report.diagnostics) {
    // Findings about the master itself are dropped, since the compile reports on that file, and so
    // are mere warnings about a row.
    if (d.file != request.floatingPinsFile || d.severity != qel::Severity::Error) continue;
    skipped.push_back(d);
    skipped.back().row = d.line;
  }
  return skipped;
}

// The letters of the option text that a strict compile refuses.
std::vector<qel::Diagnostic> OptionTextFaults(const std::string& text) {
  // Each text from OptionTextWarnings becomes one fault, including the one about a letter or digit
  // used as separator, so under --strict that refuses the variant too.
  std::vector<qel::Diagnostic> faults;
  for (std::string& warning : OptionTextWarnings(text)) faults.push_back(Finding("meaningless-option", warning));
  return faults;
}

// Takes `more` by value so that a temporary or a moved vector is emptied into `to` without copying
// the diagnostics.
void Append(std::vector<qel::Diagnostic>& to, std::vector<qel::Diagnostic> more) {
  to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

}  // namespace

// Makes the session's calls in order and returns false at the first one that fails, or when
// --strict refuses the variant; the cause is then in `run`, as a failed result or as refusals.
// `floatingPins` may be null for no table. With `program` set the compiled text goes there and
// o.output is not used; otherwise an empty o.output compiles without naming a file to save.
bool DriveCompile(SessionRun& run, const CompileOptions& o, const qel::StringArray* floatingPins,
                  const MasterLoader& loadMaster, std::string& status, std::string* program) {
  qel::IQELCompiler4& c = run.Compiler();
  // What the variant asks for that cannot be done: under --strict each refuses the
  // variant before anything is compiled, else it is told beside the compile's own
  // warnings.
  std::vector<qel::Diagnostic> faults = UnknownVariables(o.variables);
  Append(faults, UnselectedKits(o.kits, o.features));
  if (o.strict) Append(faults, OptionTextFaults(OptionText(o)));
  if (o.warningsAsErrors && !run.Call("cannot set --warnings-as-errors", c.put_WarningsAsErrors(VARIANT_TRUE)))
    return false;
  if (o.noFeatureCodeAsError &&
      !run.Call("cannot set --missing-feature-error", c.put_NoFeatureCodeAsError(VARIANT_TRUE)))
    return false;
  if (o.noSync && !run.Call("cannot switch the flushes to disk off", qel::SetSyncOnSave(c, false))) return false;
  const std::string masterName = o.master == kStdio ? std::string(kStdinName) : o.master;
  // Must come before the load, so that records about a failed load can already be shown under the
  // user's spelling. The loaded name is built the same way as in LoaderFor; if the two differed,
  // SpeltFile would no longer recognize the master.
  run.NameMaster(masterName, o.master == kStdio ? std::string(kStdinName) : AbsolutePath(o.master));
  // The check of the table's rows reads the master program on its own: before the
  // session's load, so that the two are not held at once.
  std::vector<qel::Diagnostic> skippedRows;
  if (floatingPins && (o.strict || o.adviseOnRows)) skippedRows = SkippedPinRows(o, *floatingPins);
  if (!run.Call("cannot load '" + masterName + "'", loadMaster(c), masterName)) return false;
  // The codes are looked up in the master just loaded, so this cannot move above the load. On
  // E_INVALIDARG the lookup is not used and no missing code is reported from it.
  qel::FeatureLookup lookup;
  if (qel::LookUpFeatureCodes(c, o.features, lookup) != E_INVALIDARG)
    Append(faults, MissingCodes(lookup, o.features, o.kits, o.strict));
  Append(faults, std::move(skippedRows));
  // The faults come from several sources; here they get one severity, which follows --strict, and
  // those without a file are placed in the master as the user spelt it. Rows of the pin table keep
  // their own file.
  for (qel::Diagnostic& fault : faults) {
    fault.severity = o.strict ? qel::Severity::Error : qel::Severity::Warning;
    if (fault.file.empty()) fault.file = masterName;
  }
  // A refusal is not a failed call: FailedResult stays S_OK, and CompileJson has to allow for
  // that.
  if (o.strict && !faults.empty()) {
    run.Refuse(std::move(faults));
    return false;
  }
  for (qel::Diagnostic& advice : faults) run.Advise(std::move(advice));
  // The compile itself stops at anything asked for that it cannot do.
  if (o.strict && !o.warningsAsErrors &&
      !run.Call("cannot set --warnings-as-errors for --strict", c.put_WarningsAsErrors(VARIANT_TRUE)))
    return false;
  if (!o.kits.empty()) {
    qel::StringArray kits = qel::StringArray::List(o.kits);
    if (!run.Call("cannot select the kits", c.SetFeatureKitList(&kits))) return false;
  }
  // Unlike the kits, the feature list is set even when it is empty.
  qel::StringArray codes = qel::StringArray::List(o.features);
  if (!run.Call("cannot select the features", c.SetFeatureList(&codes))) return false;
  for (const std::string& assignment : o.variables) {
    // The first '=' separates, so "A=B=C" sets A to "B=C" and "A=" sets A to an empty text. The
    // text must contain a '=', which the check on --var ensures: without one, eq + 1 would wrap to
    // 0 and the whole text would serve as both name and value.
    std::size_t eq = assignment.find('=');
    const std::string name = assignment.substr(0, eq);
    if (!run.Call("cannot set the variable '" + name + "'", c.SetProgramVar(name, assignment.substr(eq + 1))))
      return false;
  }
  if (floatingPins && !run.Call("cannot use the floating pins", c.SetFloatingPins(floatingPins))) return false;
  if (!run.Call("cannot set the program name", c.SetProgramName(o.programName))) return false;
  const std::string text = OptionText(o);
  // This path returns before any save name is set, so the session has no file to write and the
  // caller delivers the text.
  if (program) {
    return run.Call("cannot compile '" + masterName + "'", qel::CompileToMemory(c, status, text, *program));
  }
  // A compile in memory (a report) writes no program and names none.
  if (!o.output.empty() &&
      !run.Call("cannot use the output name '" + o.output + "'", c.SetSaveFileName(AbsolutePath(o.output))))
    return false;
  HRESULT compiled = c.CompileEx(status, text);
  // Anything but S_OK counts as failure here, including other success codes, in line with
  // SessionRun::Call.
  if (compiled == S_OK) return true;
  // The save is the last step: its failure is about the output, not the master.
  const std::vector<qel::Diagnostic> records = qel::SessionDiagnostics(c);
  // The last record decides which message the user sees, since a failed save comes after all
  // records of the compile proper. With no records the master is named.
  const bool save = !records.empty() && records.back().code == "output-not-saved";
  return run.Call(save ? "cannot write '" + o.output + "'" : "cannot compile '" + masterName + "'", compiled);
}

// Ends the command with a usage error when `path` cannot become a regular file; `what` names the
// option or role in the message. Empty (not asked for) and "-" pass. A file that does not exist
// yet passes as long as its directory exists and can be written.
void CheckOutputPath(const std::string& path, const std::string& what) {
  if (path.empty() || path == kStdio) return;
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path target = fs::u8path(path);
  // The status is taken of the name itself, not of what a link leads to. The next test follows the
  // link, so a link to a directory is refused, while a link to a file, or one that leads nowhere
  // yet, is accepted.
  const fs::file_status status = fs::symlink_status(target, ec);
  if (!ec && fs::is_directory(fs::status(target, ec)))
    UsageError(what + " '" + path + "' is a directory; name the file to write");
  // Refuses devices, pipes and sockets named directly, such as /dev/null.
  if (!ec && fs::exists(status) && !fs::is_regular_file(status) && !fs::is_symlink(status))
    UsageError(what + " '" + path + "' is not a regular file");
  // Taken from the absolute path because a bare name such as "out.zrf" has an empty parent, which
  // is not a directory; made absolute, its parent is the working directory.
  fs::path parent = fs::u8path(AbsolutePath(path)).parent_path();
  ec.clear();
  if (!fs::is_directory(parent, ec))
    UsageError(what + " '" + path + "': the directory '" + parent.u8string() + "' does not exist");
  // Checked even if the target exists: the compiled program is written through a temporary file
  // renamed over the target, which needs a writable directory and not just a writable file.
  if (!DirectoryWritable(parent.u8string()))
    UsageError(what + " '" + path + "': the directory '" + parent.u8string() + "' cannot be written");
}

// Covers the inputs other than the master, which the callers compare themselves with messages of
// their own. `what` is the role of `path`, so one function serves the output, the log and the
// report.
void RefuseWritingAnInput(const CompileOptions& o, const std::string& path, const std::string& what) {
  if (SamePath(path, o.floatingPins)) UsageError(what + " '" + path + "' is the floating-pin table");
  for (const std::string& f : o.featureFiles)
    if (SamePath(path, f)) UsageError(what + " '" + path + "' is the features file '" + f + "'");
  for (const std::string& f : o.kitFiles)
    if (SamePath(path, f)) UsageError(what + " '" + path + "' is the kits file '" + f + "'");
}

// Everything that can make the command line unusable is checked before the first
// call, so a usage error never leaves a half-driven session or a log behind.
void PrepareVariant(CompileOptions& o) {
  // Collects what would read standard input, in the order of the calls below, so that the message
  // can name the first two. This has to run before the list files are read further down, as those
  // reads would already consume it.
  std::vector<std::string> stdinUsers;
  auto reads = [&](const std::string& path, const char* what) {
    if (path == kStdio) stdinUsers.push_back(what);
  };
  reads(o.master, "the master program");
  reads(o.floatingPins, "--floating-pins");
  for (const std::string& f : o.featureFiles) reads(f, "--features-file");
  for (const std::string& f : o.kitFiles) reads(f, "--kits-file");
  if (stdinUsers.size() > 1)
    UsageError("standard input ('-') can be read once only: " + stdinUsers[0] + " and " + stdinUsers[1] +
               " both name it");

  if (SamePath(o.output, o.master))
    UsageError("the output '" + o.output + "' is the master program itself; it would be overwritten");
  // The log is compared with the master, the output and the other inputs because opening it for
  // writing would destroy them before they are read or after they are written.
  if (!o.log.file.empty()) {
    if (o.log.file == kStdio) UsageError("--log needs a file; without --log the log goes to stderr");
    if (SamePath(o.log.file, o.master)) UsageError("the log file '" + o.log.file + "' is the master program");
    if (SamePath(o.log.file, o.output)) UsageError("the log file '" + o.log.file + "' is the output");
    RefuseWritingAnInput(o, o.log.file, "the log file");
  }
  RefuseWritingAnInput(o, o.output, "the output");
  CheckOutputPath(o.output, "the output");
  CheckOutputPath(o.report, "--report");
  // The report is the last of the three outputs to be checked, so it is also compared with the log
  // and the compiled program; written after the compile, it would replace either.
  if (!o.report.empty()) {
    if (SamePath(o.report, o.master)) UsageError("the report file '" + o.report + "' is the master program");
    if (SamePath(o.report, o.output)) UsageError("the report file '" + o.report + "' is the output");
    if (SamePath(o.report, o.log.file)) UsageError("the report file '" + o.report + "' is the log file");
    RefuseWritingAnInput(o, o.report, "the report file");
  }

  if (!o.wireSeparator.empty()) {
    // The size is counted in bytes, so a character that UTF-8 encodes in several, such as 'é' with
    // two, is refused as well.
    if (o.wireSeparator.size() != 1)
      UsageError("--wire-separator takes one character, not '" + o.wireSeparator + "'");
    // OptionText would join both, for example "s-" and "s_" to "s-s_", where the first 's' sets
    // the separator and the second one means nothing.
    if (o.options.find('s') != std::string::npos)
      UsageError("--wire-separator and an 's' in --options both set the separator; give one of them");
    if (o.wireSeparator == "a" || o.wireSeparator == "f")
      PrintWarning("the wire separator '" + o.wireSeparator + "' also switches option '" + o.wireSeparator + "' on");
  }
  // Under --strict the same findings refuse the variant, said once as errors.
  if (!o.strict)
    for (const std::string& warning : OptionTextWarnings(o.options)) PrintWarning(warning);

  // Codes from the list files come first, then those of -f and -k, in order.
  auto readLists = [](const std::vector<std::string>& files, std::vector<std::string>& codes) {
    // The file codes are gathered first, the command line's are added after them, and the result
    // replaces `codes`: files with X and Y and an -f Z give X, Y, Z. Since the options are changed
    // in place, PrepareVariant must run once per set of options; a second run would put the file
    // codes in again.
    std::vector<std::string> all;
    for (const std::string& file : files) {
      try {
        std::vector<std::string> listed = ParseCodeList(ReadInput(file));
        all.insert(all.end(), listed.begin(), listed.end());
      } catch (const std::exception& e) {
        UsageError(e.what());
      }
    }
    all.insert(all.end(), codes.begin(), codes.end());
    codes.swap(all);
  };
  readLists(o.featureFiles, o.features);
  readLists(o.kitFiles, o.kits);
}

// Gives an empty table when --floating-pins is not used; RunCompile then passes null to
// DriveCompile rather than this empty table. A table that cannot be read or parsed ends as a
// complaint about the command line, before a session exists.
qel::StringArray ReadFloatingPinTable(const CompileOptions& o) {
  qel::StringArray floatingPins;
  if (o.floatingPins.empty()) return floatingPins;
  try {
    CsvRows cells;
    for (qel::CheckTableRow& row : ReadPinTable(ReadInput(o.floatingPins))) cells.push_back(std::move(row.cells));
    floatingPins = qel::StringArray::Table(cells);
  } catch (const PinTableError& e) {
    // A PinTableError is handled apart from other exceptions so that the refusal can be given the
    // name of the table together with the error.
    RefusePinTable(o.floatingPins == kStdio ? std::string(kStdinName) : o.floatingPins, e);
  } catch (const std::exception& e) {
    UsageError(std::string("floating-pin table: ") + e.what());
  }
  return floatingPins;
}

// Cleans up and reports after a failed write. `error` is an errno value the caller took
// beforehand, because the removal here may change errno; 0 leaves the reason out of the message.
void FailedFileWrite(const std::string& path, int error, bool opened) {
  std::error_code ignored;
  // A partly written file is removed so that it is not taken for a whole one. If the file could
  // not be opened, nothing was written, and whatever stands at that path is left alone. A failed
  // removal is ignored, as the write error is what matters.
  if (opened) std::filesystem::remove(std::filesystem::u8path(path), ignored);
  PrintError("cannot write '" + path + "'" + (error ? std::string(": ") + std::strerror(error) : std::string()));
}

// Replaces the file's content with `text`, byte for byte since the stream is binary. An existing
// file is truncated on opening, so after a failure its old content is gone.
bool WriteTextFile(const std::string& path, const std::string& text) {
  // Cleared so that a value left by some earlier call is not reported as the reason for this
  // failure.
  errno = 0;
  std::ofstream out(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc);
  // Remembered now, because after close() the stream no longer counts as open.
  const bool opened = out.is_open();
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing flushes the buffer, so the stream is tested after it: on a full disk a short text may
  // fail here and not in write(). A stream that did not open has already failed and also ends in
  // the error branch.
  out.close();
  if (out) return true;
  FailedFileWrite(path, errno, opened);
  return false;
}

// The text for a WriteReport that did not give S_OK. The run's own result is considered too,
// because StartRecording goes through run.Call and may have been what failed.
std::string ReportFailure(const SessionRun& run, HRESULT written) {
  // Recording itself may have found no memory: then no compile was recorded either.
  if (written == E_OUTOFMEMORY || run.FailedResult() == E_OUTOFMEMORY)
    return "out of memory (" + DescribeResult(E_OUTOFMEMORY) + ")";
  return "no compile ran, so there is nothing to report";
}

namespace {

// The outcome of `qelc compile --format json`: one object, its diagnostics the
// session's records with the master program named as the user spelt it.
std::string CompileJson(const SessionRun& run, bool compiled, const std::string& status, const std::string& output) {
  using Json = nlohmann::ordered_json;
  // A variant refused under --strict has neither compiled nor a failed call, so it gets E_FAIL;
  // otherwise its result would read as success.
  const HRESULT result = compiled ? S_OK : run.Failed() ? run.FailedResult() : E_FAIL;
  const std::string name = ResultName(result);
  Json diagnostics = Json::array();
  for (const qel::Diagnostic& d : run.Findings()) {
    Json one = DiagnosticJson(d);
    one["file"] = run.SpeltFile(d.file);
    diagnostics.push_back(std::move(one));
  }
  // The status and the output are null unless the compile succeeded, so a reader cannot take a
  // file left from an earlier run for this one's. The result is written unsigned: E_FAIL,
  // 0x80004005, appears as 2147500037 and not as a negative number.
  Json out = {{"status", compiled ? Json(status) : Json(nullptr)},
              {"result", static_cast<uint32_t>(result)},
              {"result_name", name.empty() ? Json(nullptr) : Json(name)},
              {"output", compiled ? Json(output) : Json(nullptr)},
              {"diagnostics", std::move(diagnostics)}};
  // Paths are bytes: what is not UTF-8 is replaced rather than refused.
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Everything that can end in a usage error, up to the opening of the log, comes before the first
// compiler call. After the compile the order matters too: the program or status, the report, the
// log through Finish(), then the advice and the JSON, which needs what Finish() read.
int RunCompile(CompileOptions& o) {
  PrepareVariant(o);
  qel::StringArray floatingPins = ReadFloatingPinTable(o);
  MasterLoader load = UsableLoader(o.master);
  SessionRun run(o.log);
  run.RequireLogFile();
  // Recording has to start before DriveCompile makes its calls, as the report is drawn from what
  // the session recorded.
  if (!o.report.empty()) run.Call("cannot record the compile for --report", qel::StartRecording(run.Compiler()));
  std::string status;
  const bool toStdout = o.output == kStdio;
  // Standard output and the log on one terminal: the log ends with the status
  // already, so it is said once, after the log lines.
  const bool oneTerminal = !toStdout && o.log.file.empty() && !o.log.quiet && IsTerminal(stdout) && IsTerminal(stderr);
  std::string program;
  bool compiled = DriveCompile(run, o, o.floatingPins.empty() ? nullptr : &floatingPins, load, status,
                               toStdout ? &program : nullptr);
  bool written = true;
  const bool json = o.format == "json";
  if (compiled && toStdout) {
    // The program is held in memory until the compile has succeeded, so a failed compile puts none
    // of it on standard output.
    written = WriteStandardOutput(program);
    if (!written) StandardOutputLost("cannot write the program to standard output");
  } else if (compiled && !oneTerminal && !json) {
    std::cout << status << std::endl;
  }
  bool reported = true;
  // The report is attempted after a failed compile too. Its file is opened once the text exists,
  // so if WriteReport fails, an older report at that path stays as it was.
  if (!o.report.empty()) {
    std::string text;
    const HRESULT written = qel::WriteReport(run.Compiler(), qel::ReportFormatForPath(o.report), text);
    if (written != S_OK) PrintError("cannot write the report '" + o.report + "': " + ReportFailure(run, written));
    reported = written == S_OK && WriteTextFile(o.report, text);
  }
  // Finish() fills the log, the records and LogEndsWithStatus(), which the lines below rely on, so
  // they cannot move above it.
  int code = run.Finish();
  if (compiled && oneTerminal && !json && !run.LogEndsWithStatus()) std::cout << status << std::endl;
  for (const qel::Diagnostic& advice : run.Advice()) PrintWarning(FindingText(advice));
  // Printed for failures as well, so a script gets an object whenever the session ran. With the
  // program on standard output it is left out, as it would be mixed into the program.
  if (json && !toStdout) std::cout << CompileJson(run, compiled, status, o.output) << std::endl;
  // Standard output holds the program: the status goes with the log, which ends with
  // it anyway when it goes to stderr.
  if (compiled && toStdout && written && !o.log.file.empty()) std::cerr << status << std::endl;
  // A failure found by Finish() keeps its own code; a lost report or program turns success alone
  // into kExitFailed.
  return code == kExitOk && (!reported || !written) ? kExitFailed : code;
}

}  // namespace

// Binds the options to the fields of `options` by address, so that object must stay in place until
// the command line has been parsed and the command has run.
void AddVariantOptions(CLI::App& command, CompileOptions& options) {
  CLI::App* cmd = &command;
  CompileOptions* o = &options;
  cmd->add_option("MASTER", o->master, "The QEL master program ('-': read it from standard input)")
      ->required()
      ->check(ExistingFile());
  // A CLI11 option bound to a vector takes as many values as follow it; without
  // allow_extra_args(false), "-f A m.qel" would take the master's name as a second feature code.
  // The other repeatable options need it for the same reason.
  cmd->add_option("-f,--feature", o->features, "A feature code of the variant (repeatable, in order)")
      ->allow_extra_args(false);
  cmd->add_option("--features-file", o->featureFiles,
                  "A file of feature codes, one per line ('#' comments, blank lines ignored); "
                  "its codes come before those of -f (repeatable; '-': standard input)")
      ->allow_extra_args(false)
      ->check(ExistingFile());
  cmd->add_option("-k,--kit", o->kits,
                  "A kit code: it marks a code the master program may lack, so that one missing only warns; "
                  "it is selected with -f like any code (repeatable)")
      ->allow_extra_args(false);
  cmd->add_option("--kits-file", o->kitFiles, "A file of kit codes, one per line, as --features-file")
      ->allow_extra_args(false)
      ->check(ExistingFile());
  cmd->add_option("--var", o->variables, "A program or part-number variable, NAME=VALUE (repeatable)")
      ->allow_extra_args(false)
      ->check(CLI::Validator(
          [](std::string& text) {
            // A CLI11 validator returns an empty string to accept and a message to refuse. Just
            // the presence of '=' is tested, so "X=" passes with an empty value, and so does "=1"
            // with an empty name.
            return text.find('=') == std::string::npos ? "'" + text + "' is not of the form NAME=VALUE"
                                                       : std::string();
          },
          "NAME=VALUE"));
  cmd->add_option("--floating-pins", o->floatingPins,
                  "CSV table of floating pins: phase (or feature code), wire, fixture, pin ('-': standard input)")
      ->check(ExistingFile());
  cmd->add_flag("--alt-fixture-names", o->altFixtureNames,
                "Match fixtures by their reference (alternate) names first (option letter a)");
  cmd->add_flag("--pins-by-feature", o->pinsByFeature,
                "Floating pins name feature codes instead of phases (option letter f)");
  cmd->add_option("--wire-separator", o->wireSeparator,
                  "Cut wire names at the last occurrence of this character (option letter s)");
  cmd->add_option("--options", o->options,
                  "The compile option text as a host passes it: the letters a, f and s followed by the separator; "
                  "other letters are warned about");
  cmd->add_flag("--warnings-as-errors", o->warningsAsErrors, "Turn the compiler's warnings into errors");
  cmd->add_flag("--missing-feature-error", o->noFeatureCodeAsError,
                "Fail the compile when a feature code (not a kit) is missing from the master program; "
                "without it, a missing code is a warning and the compile goes on");
  // The switch's old name, which reads as the opposite of what it does; kept for scripts.
  cmd->add_flag("--no-feature-code-as-error", o->noFeatureCodeAsError, "")->group("");
  cmd->add_flag("--strict", o->strict,
                "Refuse the variant (exit 1, nothing written) for anything asked for that the compile would not "
                "do: a feature code or kit the master program lacks, an unknown --var name, a floating-pin row it "
                "would pass over, a meaningless option letter, a kit no -f selects");
  cmd->add_flag("--no-sync", o->noSync,
                "Scratch output: do not flush the written program and its directory to disk");
  cmd->add_option("--program-name", o->programName, "The program name handed to the compiler");
  AddLogOptions(*cmd, o->log);
}

// The options live in a shared_ptr that the callback captures by value: parsing writes into them
// after this function has returned, and the copy in the callback keeps them alive as long as the
// command.
void setup_compile(CLI::App& app) {
  auto o = std::make_shared<CompileOptions>();
  CLI::App* cmd = app.add_subcommand("compile", "Compile one variant of a master program into a ZRF file");
  AddVariantOptions(*cmd, *o);
  cmd->add_option("-o,--output", o->output,
                  "The compiled program to write ('-': standard output; it is then written as it is, "
                  "not through a temporary file renamed over the target)")
      ->required();
  cmd->add_option("--report", o->report,
                  "Also write what the compile decided to this file (.json, .html, else text)");
  cmd->add_option("--format", o->format,
                  "text, or json: one object on standard output with the status, the result code and its name, "
                  "the output written and the diagnostics")
      ->check(CLI::IsMember({"text", "json"}));
  cmd->callback([o] {
    int code = RunCompile(*o);
    // Success returns normally to CLI11; any other code leaves through Exit(), which does not
    // return.
    if (code != kExitOk) Exit(code);
  });
}

}  // namespace qelc
