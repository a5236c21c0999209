#include "Batch.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "Arguments.h"
#include "Diagnostics.h"
#include "PinTable.h"
#include "qel/Text.h"
#include "System.h"

namespace qelc {

namespace {

// Keeps the keys in the order written, so variables are set in that order.
using Json = nlohmann::ordered_json;

bool HoldsNul(const std::string& text) { return text.find('\0') != std::string::npos; }

// A string of the line; a NUL inside it would cut a path or a code short.
bool ReadString(const Json& value, std::string& out) {
  if (!value.is_string()) return false;
  out = value.get<std::string>();
  return true;
}

// Replaces out by the strings of a JSON array. A wrong type gives false and may leave out partly
// filled. A NUL is reported through nul instead, which is set but not cleared here, so one flag
// can collect over several calls, as it does for the rows of a pin table.
bool ReadStrings(const Json& value, std::vector<std::string>& out, bool& nul) {
  if (!value.is_array()) return false;
  out.clear();
  for (const Json& item : value) {
    if (!item.is_string()) return false;
    out.push_back(item.get<std::string>());
    nul = nul || HoldsNul(out.back());
  }
  return true;
}

std::string ReadFloatingPins(BatchVariant& v, const Json& value) {
  if (value.is_string()) {
    const std::string path = value.get<std::string>();
    if (HoldsNul(path)) return "'floating_pins' holds a NUL character";
    if (path.empty() || path == kStdio) return "'floating_pins' must name a CSV file";
    try {
      CsvRows cells;
      for (qel::CheckTableRow& row : ReadPinTable(ReadInput(path))) cells.push_back(std::move(row.cells));
      v.floatingPins = std::move(cells);
      v.options.floatingPins = path;  // where --strict finds the rows' lines
    } catch (const PinTableError& e) {
      return path + ":" + std::to_string(e.Line()) + ": " + e.what();
    } catch (const std::exception& e) {
      return std::string("floating-pin table: ") + e.what();
    }
    return std::string();
  }
  if (!value.is_array()) return "'floating_pins' must be an array of rows or the name of a CSV file";
  CsvRows rows;
  bool nul = false;
  for (const Json& row : value) {
    rows.emplace_back();
    if (!ReadStrings(row, rows.back(), nul)) return "each row of 'floating_pins' must be an array of strings";
  }
  if (nul) return "'floating_pins' holds a NUL character";
  std::vector<qel::CheckTableRow> numbered;
  for (std::size_t i = 0; i < rows.size(); ++i) numbered.push_back(qel::CheckTableRow{i + 1, rows[i]});
  try {
    CheckPinRows(numbered);
  } catch (const PinTableError& e) {
    return "'floating_pins' row " + std::to_string(e.Line()) + ": " + e.what();
  }
  v.floatingPins = std::move(rows);
  return std::string();
}

std::string ReadKey(BatchVariant& v, const std::string& key, const Json& value) {
  CompileOptions& o = v.options;
  bool nul = false;
  if (key == "output") {
    if (!ReadString(value, o.output) || o.output.empty()) return "'output' must be a non-empty string";
    if (HoldsNul(o.output)) return "'output' holds a NUL character";
  } else if (key == "features") {
    if (!ReadStrings(value, o.features, nul)) return "'features' must be an array of strings";
  } else if (key == "kits") {
    if (!ReadStrings(value, o.kits, nul)) return "'kits' must be an array of strings";
  } else if (key == "variables") {
    if (!value.is_object()) return "'variables' must be an object of names to string values";
    o.variables.clear();
    for (const auto& [name, text] : value.items()) {
      if (!text.is_string()) return "the value of variable '" + name + "' must be a string";
      // The compile drives SetProgramVar from NAME=VALUE, split at the first '='.
      if (name.find('=') != std::string::npos) return "variable name '" + name + "' holds '='";
      o.variables.push_back(name + "=" + text.get<std::string>());
      nul = nul || HoldsNul(o.variables.back());
    }
  } else if (key == "floating_pins") {
    return ReadFloatingPins(v, value);
  } else if (key == "options") {
    if (!ReadString(value, o.options)) return "'options' must be a string";
    nul = HoldsNul(o.options);
  } else if (key == "warnings_as_errors") {
    if (!value.is_boolean()) return "'warnings_as_errors' must be true or false";
    o.warningsAsErrors = value.get<bool>();
  } else if (key == "no_feature_code_as_error" || key == "missing_feature_error") {
    if (!value.is_boolean()) return "'" + key + "' must be true or false";
    o.noFeatureCodeAsError = value.get<bool>();
  } else if (key == "strict") {
    if (!value.is_boolean()) return "'strict' must be true or false";
    o.strict = value.get<bool>();
  } else if (key == "log_level") {
    int32_t level = 0;
    if (value.is_string()) {
      if (!ParseLogLevel(value.get<std::string>(), level))
        return "'log_level' must be error, warning, all, debug or a number";
      o.log.level = value.get<std::string>();
    } else {
      if (!value.is_number_integer()) return "'log_level' must be an integer or a level name";
      int64_t wide =
          value.is_number_unsigned() && value.get<uint64_t>() > INT64_MAX ? INT64_MAX : value.get<int64_t>();
      if (wide < INT32_MIN || wide > INT32_MAX) return "'log_level' is out of range";
      o.log.level = std::to_string(wide);
    }
  } else {
    static const std::vector<std::string> kKeys{"output", "features", "kits", "variables", "floating_pins",
                                                "options", "warnings_as_errors", "missing_feature_error",
                                                "no_feature_code_as_error", "strict", "log_level"};
    const std::string closest = ClosestName(key, kKeys);
    return "unknown key '" + key + "'" + (closest.empty() ? std::string() : "; did you mean '" + closest + "'?");
  }
  if (nul) return "'" + key + "' holds a NUL character";
  return std::string();
}

// A JSON syntax error in our words, with the column of the line where it was found.
std::string SyntaxError(const std::string& json, std::size_t byte) {
  std::string what;
  // The parser counts bytes from 1, and running into the end of the input gives size + 1. For
  // {"a":x} the unexpected x is byte 6, which is json[5], and column 6 is reported. Columns are
  // bytes, so a multi-byte character earlier in the line counts more than once.
  if (byte == 0 || byte > json.size()) {
    what = "the line ends before the JSON object does";
    byte = json.size() + 1;
  } else {
    const unsigned char c = static_cast<unsigned char>(json[byte - 1]);
    char shown[16];
    // Bytes outside printable ASCII, such as a control character or a piece of a UTF-8 sequence,
    // are shown in hex so that the message stays readable text on one line.
    if (c >= 0x20 && c < 0x7F) std::snprintf(shown, sizeof shown, "'%c'", c);
    else std::snprintf(shown, sizeof shown, "byte 0x%02X", static_cast<unsigned>(c));
    what = std::string("unexpected ") + shown;
  }
  return "not valid JSON at column " + std::to_string(byte) + ": " + what;
}

// What became of one variant.
struct Result {
  bool ok = false;
  // Memory ran out: nothing else is filled in, since filling it in needs memory too.
  bool outOfMemory = false;
  HRESULT result = S_OK;
  std::string status;               // the status text on success
  std::string failure;              // one line on failure
  std::vector<std::string> errors;  // the first error entries of the log
  std::size_t warnings = 0;
  std::vector<qel::Diagnostic> diagnostics;  // the session's records, causes first
  // Elapsed time measured by the worker; it stays 0 when the master program did not load.
  long long ms = 0;
};

constexpr std::size_t kErrorsShown = 3;

Result CompileVariant(const BatchVariant& v, const std::shared_ptr<const qel::SharedMaster>& master, bool logs) {
  Result r;
  LogOptions log = v.options.log;
  log.quiet = true;
  if (logs) log.file = AbsolutePath(v.options.output) + ".log";
  SessionRun run(log);
  std::string error;
  if (!run.OpenLogFile(error)) {
    r.result = E_FAIL;
    r.failure = error;
    r.errors.push_back(error);
    return r;
  }
  qel::StringArray table;
  if (v.floatingPins) table = qel::StringArray::Table(*v.floatingPins);
  MasterLoader load = [master](qel::IQELCompiler4& c) { return qel::LoadSharedMaster(c, *master); };
  const bool compiled = DriveCompile(run, v.options, v.floatingPins ? &table : nullptr, load, r.status);
  const int code = run.Finish();
  for (const qel::Diagnostic& refusal : run.Refusals()) {
    if (r.errors.size() == kErrorsShown) break;
    r.errors.push_back(FindingText(refusal));
  }
  if (r.errors.empty()) r.errors = Errors(run.Records(), kErrorsShown);
  r.warnings = Warnings(run.Records());
  r.diagnostics = run.Findings();
  for (qel::Diagnostic& d : r.diagnostics) d.file = run.SpeltFile(d.file);
  if (compiled && code == kExitOk) {
    r.ok = true;
    return r;
  }
  r.status.clear();
  if (run.Failed()) {
    r.result = run.FailedResult();
    // The first error of the log says what went wrong first.
    r.failure = run.FailureText();
    if (!r.errors.empty()) {
      std::string last = LastError(run.Records());
      std::size_t at = r.failure.rfind(last);
      if (!last.empty() && at != std::string::npos) r.failure.replace(at, last.size(), r.errors.front());
    }
  } else {
    r.result = E_FAIL;
    r.failure = "cannot write the log file '" + log.file + "'";
  }
  return r;
}

std::string Hex(HRESULT result) {
  char text[16];
  // Going through uint32_t keeps a negative HRESULT at eight digits: E_FAIL prints as 0x80004005.
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(static_cast<uint32_t>(result)));
  return text;
}

std::string ResultLine(const BatchVariant& v, Result r, bool json) {
  if (r.outOfMemory) {
    r.result = E_OUTOFMEMORY;
    r.failure = "out of memory (" + DescribeResult(E_OUTOFMEMORY) + ")";
    r.errors.assign(1, "out of memory");
    r.diagnostics.clear();
  }
  const std::string& output = v.options.output.empty() ? "line " + std::to_string(v.line) : v.options.output;
  if (!json) return qel::LineText(output) + "\t" + qel::LineText(r.ok ? r.status : "error: " + r.failure);
  Json line;
  line["line"] = v.line;
  line["output"] = v.options.output;
  line["result"] = Hex(r.result);
  line["status"] = r.ok ? Json(r.status) : Json(nullptr);
  line["warnings"] = r.warnings;
  line["errors"] = r.errors;
  Json diagnostics = Json::array();
  for (const qel::Diagnostic& d : r.diagnostics) {
    diagnostics.push_back(DiagnosticJson(d));
  }
  line["diagnostics"] = std::move(diagnostics);
  line["ms"] = r.ms;
  return DumpJson(line, -1);
}

// Two lines that write one file would race, and the last writer would win, however
// the two spell the file (another spelling, a linked directory); with --logs a log
// is a file written too. The master program itself is never an output.
void CheckOutputs(const std::vector<BatchVariant>& variants, const BatchOptions& b) {
  struct Writer {
    std::size_t line;
    std::string path;
  };
  std::map<std::string, Writer> writers;
  // The files the batch reads besides the master program, under the same keys: they
  // are read before anything is written, but a line that wrote over one would leave
  // it lost all the same.
  std::map<std::string, std::string> inputs;
  auto reads = [&inputs](const std::string& path, const std::string& what) {
    if (path.empty() || path == kStdio) return;
    for (const std::string& key : OutputKeys(path)) inputs.emplace(key, what);
  };
  reads(b.variants, "the variants file");
  for (const BatchVariant& v : variants)
    if (v.error.empty()) reads(v.options.floatingPins, "the floating-pin table of line " + std::to_string(v.line));
  for (const BatchVariant& v : variants) {
    if (!v.error.empty()) continue;
    if (SamePath(v.options.output, b.master))
      UsageError("line " + std::to_string(v.line) + " writes the master program '" + v.options.output + "'");
    std::vector<std::string> paths{v.options.output};
    if (b.logs) paths.push_back(v.options.output + ".log");
    for (const std::string& path : paths) {
      const std::vector<std::string> keys = OutputKeys(path);
      for (const std::string& key : keys) {
        auto input = inputs.find(key);
        if (input != inputs.end())
          UsageError("line " + std::to_string(v.line) + " writes " + input->second + " '" + path + "'");
      }
      for (const std::string& key : keys) {
        auto [at, added] = writers.emplace(key, Writer{v.line, path});
        if (added || (at->second.line == v.line && at->second.path == path)) continue;
        const std::string lines = at->second.line == v.line
                                      ? "line " + std::to_string(v.line) + " writes"
                                      : "lines " + std::to_string(at->second.line) + " and " +
                                            std::to_string(v.line) + " both write";
        if (AbsolutePath(at->second.path) == AbsolutePath(path))
          UsageError(lines + " '" + AbsolutePath(path) + "'");
        UsageError(lines + " one file as '" + at->second.path + "' and as '" + path + "'");
      }
    }
  }
}

std::vector<BatchVariant> ReadVariants(const BatchOptions& b) {
  std::string text;
  try {
    text = ReadInput(b.variants);
  } catch (const std::exception& e) {
    UsageError("the variants file: " + std::string(e.what()));
  }
  std::vector<BatchVariant> variants;
  std::istringstream lines(text);
  std::size_t number = 1;
  for (std::string line; std::getline(lines, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;  // blank lines are no variants
    variants.push_back(ParseBatchVariant(line, number, b.master));
    BatchVariant& v = variants.back();
    if (v.error.empty() && v.options.output == kStdio)
      v.error = "'output' must name a file: a batch cannot write to standard output";
    if (v.options.log.level.empty()) v.options.log.level = b.log.level;
    v.options.strict = v.options.strict || b.strict;
    v.options.adviseOnRows = false;
  }
  return variants;
}

// Gets the parsed master from a file or from standard input. A null or unloaded result is not
// reported here: RunBatch does that, and takes a null pointer as out of memory.
std::shared_ptr<const qel::SharedMaster> LoadMaster(const std::string& master) {
  if (master != kStdio) return qel::SharedMaster::Load(AbsolutePath(master));
  std::string bytes;
  try {
    bytes = ReadInput(kStdio);
  } catch (const std::exception& e) {
    UsageError(e.what());
  }
  return qel::SharedMaster::FromBuffer(kStdinName, bytes.data(), bytes.size());
}

// A master program that does not load is said once: no variant is compiled, each
// gets its result line, and with --logs its log still says why.
int ReportUnloadedMaster(const BatchOptions& b, const std::vector<BatchVariant>& variants,
                         const qel::SharedMaster* master, const std::string& masterName) {
  const bool json = b.format == "json";
  const std::size_t n = variants.size();
  const HRESULT result = master ? master->Result() : E_OUTOFMEMORY;
  const std::string error = master ? master->Error() : "out of memory";
  // A parse error has its place: said there in the parser's words, as compile says it,
  // and the reason then stands in the line above.
  const qel::Diagnostic* parse =
      master && master->ErrorCode() == "not-well-formed" && master->ErrorRecord().line ? &master->ErrorRecord() : nullptr;
  if (parse) {
    PrintLocatedError(masterName, parse->line, parse->column, parse->detail);
    PrintError("cannot load '" + masterName + "': XML parse error, at " + masterName + ":" +
               std::to_string(parse->line) + ":" + std::to_string(parse->column) + " (" + DescribeResult(result) + ")");
  } else
    PrintError("cannot load '" + masterName + "': " + error + " (" + DescribeResult(result) + ")");
  for (std::size_t i = 0; i < n; ++i) {
    // With --logs each variant's log still says why it was not compiled.
    if (b.logs && variants[i].error.empty() && master) {
      LogOptions log = variants[i].options.log;
      log.quiet = true;
      log.file = AbsolutePath(variants[i].options.output) + ".log";
      SessionRun run(log);
      std::string ignored;
      if (run.OpenLogFile(ignored)) run.Call("cannot load", qel::LoadSharedMaster(run.Compiler(), *master));
      run.Finish();
    }
    Result r;
    r.result = variants[i].error.empty() ? result : E_INVALIDARG;
    r.failure = variants[i].error.empty() ? "not compiled: the master program did not load"
                                          : "line " + std::to_string(variants[i].line) + ": " + variants[i].error;
    r.errors.push_back(variants[i].error.empty() ? error : r.failure);
    std::cout << ResultLine(variants[i], r, json) << '\n';
  }
  std::cout.flush();
  std::cerr << n << (n == 1 ? " variant" : " variants") << ": 0 compiled, " << n << " failed" << std::endl;
  return kExitFailed;
}

// One line of the variants file: its compile, or its refusal when the line itself
// is at fault, timed; whatever fails in it is its result, not the batch's.
Result RunVariant(const BatchVariant& v, const std::shared_ptr<const qel::SharedMaster>& master, bool logs) {
  Result r;
  const auto start = std::chrono::steady_clock::now();
  try {
    if (!v.error.empty()) {
      r.result = E_INVALIDARG;
      r.failure = "line " + std::to_string(v.line) + ": " + v.error;
      r.errors.push_back(r.failure);
    } else {
      r = CompileVariant(v, master, logs);
    }
  } catch (const std::bad_alloc&) {
    r = Result();
    r.outOfMemory = true;
  } catch (const std::exception& e) {
    r = Result();
    r.result = E_FAIL;
    try {
      r.failure = e.what();
    } catch (const std::bad_alloc&) {
      r.outOfMemory = true;
    }
  }
  r.ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  return r;
}

// How many threads compile the `n` variants: as many as asked (else one per core),
// no more than there are variants, and no more than the memory holds copies of the
// master program, since each compile in flight holds one. Each thread compiles one
// variant at a time, so the threads are the copies.
unsigned JobCount(const BatchOptions& b, const qel::SharedMaster& master, std::size_t n) {
  unsigned jobs = b.jobs ? b.jobs : std::max(1u, std::thread::hardware_concurrency());
  jobs = static_cast<unsigned>(std::min<std::size_t>(jobs, std::max<std::size_t>(n, 1)));
  const unsigned fit = qel::CopiesWithinMemory(master, jobs);
  if (fit < jobs && b.jobs)
    PrintWarning(std::to_string(fit) + " of " + std::to_string(jobs) +
                 " jobs: the memory available holds no more copies of the master program");
  return fit;
}

}  // namespace

int RunBatch(const BatchOptions& b) {
  if (b.master == kStdio && b.variants == kStdio)
    UsageError("standard input ('-') can be read once only: the master program and --variants both name it");
  const bool json = b.format == "json";
  std::vector<BatchVariant> variants = ReadVariants(b);
  CheckOutputs(variants, b);
  const std::size_t n = variants.size();

  // Read and parse the master program once. When it does not load, say so once: no
  // variant is compiled, and each gets its line.
  std::shared_ptr<const qel::SharedMaster> master = LoadMaster(b.master);
  const std::string masterName = b.master == kStdio ? std::string(kStdinName) : b.master;
  if (!master || !master->Loaded()) return ReportUnloadedMaster(b, variants, master.get(), masterName);

  std::vector<Result> results(n);
  std::vector<char> done(n, 0);
  std::size_t finished = 0, failed = 0;
  std::mutex lock;
  std::condition_variable changed;
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next++) < n;) {
      Result r = RunVariant(variants[i], master, b.logs);
      std::lock_guard<std::mutex> guard(lock);
      results[i] = std::move(r);
      done[i] = 1;
      ++finished;
      if (!results[i].ok) ++failed;
      changed.notify_one();
    }
  };

  // Threads that cannot be started make the batch slower, not failed: with none, this
  // thread compiles every variant itself.
  const unsigned jobs = JobCount(b, *master, n);
  // What a finished variant's copy took serves the next one, already filled in.
  qel::KeepMemoryForCopies(*master, jobs);
  std::vector<std::thread> workers;
  try {
    workers.reserve(jobs);
    for (unsigned t = 0; t < jobs; ++t) workers.emplace_back(work);
  } catch (const std::exception&) {
    if (b.jobs) PrintWarning(std::to_string(workers.size()) + " of " + std::to_string(jobs) + " jobs could be started");
  }
  if (workers.empty()) work();

  // Result lines in the order of the variants file, as soon as each is known; on a
  // terminal a progress line on stderr, redrawn in place.
  const bool terminal = IsTerminal(stderr);
  auto progress = [&] {
    char text[128];
    std::snprintf(text, sizeof text, "\rqelc batch: %zu/%zu done, %zu failed", finished, n, failed);
    std::cerr << text << std::flush;
  };
  std::size_t printed = 0;
  {
    std::unique_lock<std::mutex> guard(lock);
    while (printed < n) {
      changed.wait_for(guard, std::chrono::milliseconds(200));
      while (printed < n && done[printed]) {
        try {
          std::string line = ResultLine(variants[printed], results[printed], json);
          if (terminal) std::cerr << "\r\033[K" << std::flush;
          std::cout << line << '\n';
        } catch (const std::bad_alloc&) {
          std::cout.flush();
          std::fputs(variants[printed].options.output.c_str(), stdout);
          std::fputs(json ? "\t{\"result\":\"0x8007000E\"}\n" : "\terror: out of memory (E_OUTOFMEMORY 0x8007000E)\n",
                     stdout);
          std::fflush(stdout);
        }
        ++printed;
      }
      std::cout << std::flush;
      if (terminal && printed < n) progress();
    }
  }
  for (std::thread& t : workers) t.join();
  qel::KeepMemoryForCopies(*master, 0);
  if (terminal) std::cerr << "\r\033[K";
  std::cerr << n << (n == 1 ? " variant" : " variants") << ": " << n - failed << " compiled, " << failed << " failed"
            << std::endl;
  return failed ? kExitFailed : kExitOk;
}

// Stops at the first fault and returns the variant with error set. Keys before the fault stay
// applied, so when output came first the result line can still name it.
BatchVariant ParseBatchVariant(const std::string& json, std::size_t line, const std::string& master) {
  BatchVariant v;
  v.line = line;
  v.options.master = master;
  v.options.log.level.clear();  // the batch's level unless the line names one
  Json parsed;
  try {
    parsed = Json::parse(json);
  } catch (const Json::parse_error& e) {
    v.error = SyntaxError(json, e.byte);
    return v;
  } catch (const Json::exception& e) {
    v.error = std::string("not valid JSON: ") + e.what();
    return v;
  }
  if (!parsed.is_object()) {
    v.error = "not a JSON object";
    return v;
  }
  bool haveOutput = false;
  for (const auto& [key, value] : parsed.items()) {
    std::string error = ReadKey(v, key, value);
    if (!error.empty()) {
      v.error = error;
      return v;
    }
    haveOutput = haveOutput || key == "output";
  }
  // ReadKey refuses an empty output, but it is not called for an absent key, hence the flag.
  if (!haveOutput) v.error = "'output' is required";
  return v;
}

void setup_batch(CLI::App& app) {
  auto o = std::make_shared<BatchOptions>();
  CLI::App* cmd = app.add_subcommand(
      "batch", "Compile many variants of one master program, each as 'compile' would, several at a time");
  cmd->add_option("MASTER", o->master, "The QEL master program, read and parsed once ('-': standard input)")
      ->required()
      ->check(ExistingFile());
  cmd->add_option("--variants", o->variants, "JSON Lines file: one variant per line ('-': standard input)")
      ->required()
      ->check(ExistingFile());
  cmd->add_option("-j,--jobs", o->jobs, "Variants compiled at a time (default: the number of cores)")
      ->check(CLI::Validator(
          [](std::string& text) {
            return text.find_first_not_of("0123456789") == std::string::npos && !text.empty() &&
                           text.find_first_not_of('0') != std::string::npos && text.size() <= 6
                       ? std::string()
                       : std::string("-j takes a number of jobs from 1 to 999999");
          },
          "N"));
  cmd->add_flag("--strict", o->strict,
                "Every variant as with 'compile --strict': anything asked for that the compile would not do "
                "fails the variant (a line's \"strict\": false does not turn it off)");
  cmd->add_flag("--logs", o->logs, "Write each variant's log next to its output, as OUTPUT.log");
  cmd->add_option("--format", o->format, "Result lines as text (OUTPUT<tab>status) or json (JSON Lines)")
      ->check(CLI::IsMember({"text", "json"}));
  cmd->add_option("--log-level", o->log.level,
                  "The log level of lines that name none: error, warning, all, debug or a number (default warning)")
      ->check(CLI::Validator(
          [](std::string& text) {
            int32_t level = 0;
            return ParseLogLevel(text, level) ? std::string() : "'" + text + "' is not a log level";
          },
          "LEVEL"));
  cmd->callback([o] {
    int code = RunBatch(*o);
    if (code != kExitOk) Exit(code);
  });
}

}  // namespace qelc
