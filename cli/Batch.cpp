#include "Batch.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "document/DocumentIO.h"
#include "session/CQELCompilerBase.h"

namespace qelc {

namespace {

// Keeps the keys in the order written, so variables are set in that order.
using Json = nlohmann::ordered_json;

bool ReadStrings(const Json& value, std::vector<std::string>& out) {
  if (!value.is_array()) return false;
  out.clear();
  for (const Json& item : value) {
    if (!item.is_string()) return false;
    out.push_back(item.get<std::string>());
  }
  return true;
}

std::string ReadKey(BatchVariant& v, const std::string& key, const Json& value) {
  CompileOptions& o = v.options;
  if (key == "output") {
    if (!value.is_string() || value.get<std::string>().empty()) return "'output' must be a non-empty string";
    o.output = value.get<std::string>();
  } else if (key == "features") {
    if (!ReadStrings(value, o.features)) return "'features' must be an array of strings";
  } else if (key == "kits") {
    if (!ReadStrings(value, o.kits)) return "'kits' must be an array of strings";
  } else if (key == "variables") {
    if (!value.is_object()) return "'variables' must be an object of names to string values";
    o.variables.clear();
    for (const auto& [name, text] : value.items()) {
      if (!text.is_string()) return "the value of variable '" + name + "' must be a string";
      // The compile drives SetProgramVar from NAME=VALUE, split at the first '='.
      if (name.find('=') != std::string::npos) return "variable name '" + name + "' holds '='";
      o.variables.push_back(name + "=" + text.get<std::string>());
    }
  } else if (key == "floating_pins") {
    if (!value.is_array()) return "'floating_pins' must be an array of rows";
    CsvRows rows;
    for (const Json& row : value) {
      rows.emplace_back();
      if (!ReadStrings(row, rows.back())) return "each row of 'floating_pins' must be an array of strings";
    }
    v.floatingPins = std::move(rows);
  } else if (key == "options") {
    if (!value.is_string()) return "'options' must be a string";
    o.options = value.get<std::string>();
  } else if (key == "warnings_as_errors") {
    if (!value.is_boolean()) return "'warnings_as_errors' must be true or false";
    o.warningsAsErrors = value.get<bool>();
  } else if (key == "no_feature_code_as_error") {
    if (!value.is_boolean()) return "'no_feature_code_as_error' must be true or false";
    o.noFeatureCodeAsError = value.get<bool>();
  } else if (key == "log_level") {
    if (!value.is_number_integer()) return "'log_level' must be an integer";
    int64_t level = value.is_number_unsigned() && value.get<uint64_t>() > INT64_MAX ? INT64_MAX : value.get<int64_t>();
    if (level < INT32_MIN || level > INT32_MAX) return "'log_level' is out of range";
    o.log.level = std::to_string(level);
  } else {
    return "unknown key '" + key + "'";
  }
  return std::string();
}

struct BatchOptions {
  std::string master;
  std::string variants;
  unsigned jobs = 0;
  bool logs = false;
};

std::string FailureText(const SessionRun& run) {
  char text[160];
  std::snprintf(text, sizeof text, "error: %s failed with result 0x%08X", run.FailedOperation().c_str(),
                static_cast<unsigned>(static_cast<uint32_t>(run.FailedResult())));
  return text;
}

// Compiles one variant; gives its result line and whether it succeeded.
bool CompileVariant(const BatchVariant& v, const qel::LoadedDocument* shared, bool logs, std::string& line) {
  const std::string& output = v.options.output;
  if (!v.error.empty()) {
    line = (output.empty() ? "line " + std::to_string(v.line) : output) + "\terror: line " + std::to_string(v.line) +
           ": " + v.error;
    return false;
  }
  LogOptions log = v.options.log;
  log.quiet = true;
  if (logs) log.file = AbsolutePath(output) + ".log";
  SessionRun run(log);
  qel::StringArray table;
  if (v.floatingPins) table = qel::StringArray::Table(*v.floatingPins);

  // The session takes a copy of the parse, as if it had loaded the file itself.
  MasterLoader load = [shared](qel::IQELCompiler4& c, const std::string& master) -> HRESULT {
    auto* session = dynamic_cast<qel::CQELCompilerBase*>(&c);
    if (!shared || !session) return c.SetQELFileName(master);
    auto copy = std::make_unique<pugi::xml_document>();
    copy->reset(*shared->doc);
    return session->AdoptDocument(master, std::move(copy), shared->encoding, shared->hadBom);
  };
  std::string status;
  bool compiled = DriveCompile(run, v.options, v.floatingPins ? &table : nullptr, load, status);
  int code = run.Finish();
  if (compiled && code == kExitOk) {
    line = output + "\t" + status;
    return true;
  }
  line = output + "\t" + (run.Failed() ? FailureText(run) : "error: cannot write the log file '" + log.file + "'");
  return false;
}

int RunBatch(const BatchOptions& b) {
  std::ifstream in(std::filesystem::u8path(b.variants), std::ios::binary);
  if (!in) UsageError("cannot read the variants file '" + b.variants + "'");
  std::vector<BatchVariant> variants;
  std::string text;
  for (std::size_t number = 1; std::getline(in, text); ++number) {
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.find_first_not_of(" \t") == std::string::npos) continue;  // blank lines are no variants
    variants.push_back(ParseBatchVariant(text, number, b.master));
  }
  if (in.bad()) UsageError("cannot read the variants file '" + b.variants + "'");

  // Read and parse the master program once. When that fails every session names the
  // file itself, and so fails exactly as `qelc compile` would.
  qel::LoadedDocument shared;
  std::string reason;
  const bool parsed = qel::LoadDocumentFile(AbsolutePath(b.master), shared, reason);

  const std::size_t n = variants.size();
  unsigned jobs = b.jobs ? b.jobs : std::max(1u, std::thread::hardware_concurrency());
  jobs = static_cast<unsigned>(std::min<std::size_t>(jobs, std::max<std::size_t>(n, 1)));

  std::vector<std::string> lines(n);
  std::vector<char> done(n, 0);
  std::size_t finished = 0, failed = 0;
  std::mutex lock;
  std::condition_variable changed;
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next++) < n;) {
      std::string line;
      bool ok = false;
      try {
        ok = CompileVariant(variants[i], parsed ? &shared : nullptr, b.logs, line);
      } catch (const std::exception& e) {
        line = variants[i].options.output + "\terror: " + e.what();
      }
      std::lock_guard<std::mutex> guard(lock);
      lines[i] = std::move(line);
      done[i] = 1;
      ++finished;
      if (!ok) ++failed;
      changed.notify_one();
    }
  };
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < jobs; ++t) workers.emplace_back(work);

  // Result lines in the order of the variants file, as soon as each is known; the
  // progress line on stderr redrawn in place on a terminal, else once a second.
  const bool terminal = isatty(STDERR_FILENO) != 0;
  auto lastProgress = std::chrono::steady_clock::now();
  auto progress = [&](bool final) {
    char text[128];
    std::snprintf(text, sizeof text, "qelc batch: %zu/%zu compiled, %zu failed", finished, n, failed);
    if (terminal) std::cerr << '\r' << text << (final ? "\n" : "") << std::flush;
    else std::cerr << text << '\n' << std::flush;
  };
  std::size_t printed = 0;
  {
    std::unique_lock<std::mutex> guard(lock);
    while (printed < n) {
      changed.wait_for(guard, std::chrono::milliseconds(200));
      while (printed < n && done[printed]) std::cout << lines[printed++] << '\n';
      std::cout << std::flush;
      auto now = std::chrono::steady_clock::now();
      if (terminal || now - lastProgress >= std::chrono::seconds(1)) {
        progress(false);
        lastProgress = now;
      }
    }
  }
  for (std::thread& t : workers) t.join();
  if (terminal || n == 0 || finished > 0) progress(true);
  return failed ? kExitFailed : kExitOk;
}

}  // namespace

BatchVariant ParseBatchVariant(const std::string& json, std::size_t line, const std::string& master) {
  BatchVariant v;
  v.line = line;
  v.options.master = master;
  Json parsed;
  try {
    parsed = Json::parse(json);
  } catch (const Json::exception& e) {
    v.error = std::string("not a JSON object: ") + e.what();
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
  if (!haveOutput) v.error = "'output' is required";
  return v;
}

void setup_batch(CLI::App& app) {
  auto o = std::make_shared<BatchOptions>();
  CLI::App* cmd = app.add_subcommand(
      "batch", "Compile many variants of one master program, each as 'compile' would, several at a time");
  cmd->add_option("MASTER", o->master, "The QEL master program (read and parsed once)")->required();
  cmd->add_option("--variants", o->variants, "JSON Lines file: one variant per line")
      ->required()
      ->check(ExistingFile());
  cmd->add_option("-j,--jobs", o->jobs, "Variants compiled at a time (default: the number of cores)")
      ->check(CLI::PositiveNumber);
  cmd->add_flag("--logs", o->logs, "Write each variant's log next to its output, as OUTPUT.log");
  cmd->callback([o] {
    int code = RunBatch(*o);
    if (code != kExitOk) Exit(code);
  });
}

}  // namespace qelc
