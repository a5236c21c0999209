// The value interface over the session interface: each compile is one session driven
// call by call in the order `qelc compile` makes the calls, so that both write the
// same program, the same log and the same status. Only public headers are used here.
#include <cstring>
#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "qel/Check.h"
#include "qel/IQELCompiler4.h"
#include "qel/SharedMaster.h"
#include "qel/StringArray.h"
#include "qel/qel.h"

namespace qel {

namespace {

namespace fs = std::filesystem;

// Joined to the working directory without resolving links, "." and "name/.." dropped:
// the spelling the command line hands the session, which the log and the program's
// header show.
std::string AbsolutePath(const std::string& path) {
  if (path.empty()) return path;
  std::error_code ec;
  fs::path given = fs::u8path(path);
  fs::path joined = given.is_absolute() ? given : fs::current_path(ec) / given;
  fs::path result = joined.lexically_normal().make_preferred();
  std::string text = result.u8string();
  if (text.size() > 1 && (text.back() == '/' || text.back() == '\\') && result.has_relative_path()) text.pop_back();
  return text;
}

Diagnostic Refusal(const std::string& code, const std::string& message) {
  Diagnostic d;
  d.severity = Severity::Error;
  d.code = code;
  d.message = message;
  return d;
}

Result Failed(HRESULT code, Diagnostic why) {
  Result r;
  r.code = make_result_code(code);
  r.diagnostics.push_back(std::move(why));
  return r;
}

// The Result of an allocation failure: it needs no memory of its own.
Result OutOfMemory() noexcept {
  Result r;
  r.code = make_result_code(E_OUTOFMEMORY);
  return r;
}

bool HasNul(const std::string& text) { return text.find('\0') != std::string::npos; }

std::string Shown(const std::string& text) { return text.substr(0, text.find('\0')); }

// A NUL would cut a name short on its way through the session's text arguments, so
// that the compile quietly used another name than the one given: refused up front,
// with the text up to the NUL in the message and the diagnostic's subject.
bool ValidNames(const std::string& master, const Variant& v, const std::string* output, Result& refused) {
  Diagnostic d = Refusal("nul-in-argument", std::string());
  auto refuse = [&](const std::string& what) {
    d.message = what + " holds a NUL character";
    refused = Failed(E_INVALIDARG, std::move(d));
    return false;
  };
  const auto quoted = [](const std::string& text) { return "'" + Shown(text) + "'"; };
  if (HasNul(master)) {
    d.file = Shown(master);
    return refuse("the master program's name " + quoted(master));
  }
  if (output && HasNul(*output)) return refuse("the output name " + quoted(*output));
  for (std::size_t i = 0; i < v.features.size(); ++i) {
    if (!HasNul(v.features[i])) continue;
    d.feature = Shown(v.features[i]);
    return refuse("feature code " + std::to_string(i + 1) + " " + quoted(v.features[i]));
  }
  for (std::size_t i = 0; i < v.kits.size(); ++i) {
    if (!HasNul(v.kits[i])) continue;
    d.feature = Shown(v.kits[i]);
    return refuse("kit " + std::to_string(i + 1) + " " + quoted(v.kits[i]));
  }
  for (const auto& variable : v.variables) {
    if (!HasNul(variable.first) && !HasNul(variable.second)) continue;
    d.variable = Shown(variable.first);
    return refuse(HasNul(variable.first) ? "the variable name " + quoted(variable.first)
                                         : "the value of variable " + quoted(variable.first));
  }
  static const char* const kColumns[] = {"phase", "wire", "fixture", "pin"};
  for (std::size_t r = 0; r < v.floating_pins.size(); ++r) {
    for (std::size_t c = 0; c < 4; ++c) {
      if (!HasNul(v.floating_pins[r][c])) continue;
      d.row = r + 1;
      return refuse("the " + std::string(kColumns[c]) + " of floating-pin row " + std::to_string(r + 1));
    }
  }
  if (HasNul(v.options)) return refuse("the option text");
  if (HasNul(v.program_name)) return refuse("the program name");
  return true;
}

// The records the session kept of its calls, in log order.
std::vector<Diagnostic> Records(const IQELCompiler4& compiler) { return SessionDiagnostics(compiler); }

// A failing Result has an error among its diagnostics. A call can fail without a
// record of its own (a switch the session refuses): the step that failed, in the
// user's terms, is then the error.
void EnsureError(Result& r, const std::string& failed, const std::string& file) {
  for (const Diagnostic& d : r.diagnostics)
    if (d.severity == Severity::Error) return;
  Diagnostic d = Refusal("call-failed", failed + " (" + ResultName(r.code.value()) + ")");
  d.file = file;
  r.diagnostics.push_back(std::move(d));
}

using Loader = std::function<HRESULT(IQELCompiler4&)>;

// One session through the calls of one variant. `program` set: the compile stays in
// memory; otherwise it writes `output`.
Result Drive(const Loader& load, const std::string& masterName, const Variant& v, const std::string& output,
             std::string* program) {
  Result r;
  std::unique_ptr<IQELCompiler4> session = CreateQELCompiler();
  if (!session) return OutOfMemory();
  IQELCompiler4& c = *session;
  std::string failed;  // what failed, in the user's terms
  HRESULT result = S_OK;
  auto call = [&](const std::string& what, HRESULT hr) {
    if (hr == S_OK) return true;
    failed = what;
    result = hr;
    return false;
  };
  [&] {
    if (!call("cannot set the log level", c.put_LogLevel(static_cast<QELLOGLEVEL>(v.log_level)))) return;
    if (v.warnings_as_errors && !call("cannot set warnings as errors", c.put_WarningsAsErrors(VARIANT_TRUE)))
      return;
    if (v.missing_feature_error &&
        !call("cannot make missing feature codes errors", c.put_NoFeatureCodeAsError(VARIANT_TRUE)))
      return;
    if (!call("cannot load '" + masterName + "'", load(c))) return;
    if (!v.kits.empty()) {
      StringArray kits = StringArray::List(v.kits);
      if (!call("cannot select the kits", c.SetFeatureKitList(&kits))) return;
    }
    StringArray codes = StringArray::List(v.features);
    if (!call("cannot select the features", c.SetFeatureList(&codes))) return;
    for (const auto& variable : v.variables)
      if (!call("cannot set the variable '" + variable.first + "'", c.SetProgramVar(variable.first, variable.second)))
        return;
    if (!v.floating_pins.empty()) {
      std::vector<std::vector<std::string>> rows;
      rows.reserve(v.floating_pins.size());
      for (const auto& row : v.floating_pins) rows.emplace_back(row.begin(), row.end());
      StringArray table = StringArray::Table(rows);
      if (!call("cannot use the floating pins", c.SetFloatingPins(&table))) return;
    }
    if (!call("cannot set the program name", c.SetProgramName(v.program_name))) return;
    std::string status;
    if (program) {
      if (!call("cannot compile '" + masterName + "'", CompileToMemory(c, status, v.options, *program))) return;
    } else {
      if (!output.empty() &&
          !call("cannot use the output name '" + output + "'", c.SetSaveFileName(AbsolutePath(output))))
        return;
      if (!call("cannot compile '" + masterName + "'", c.CompileEx(status, v.options))) return;
    }
    r.status.swap(status);
  }();
  r.code = make_result_code(result);
  c.get_Log(r.log);
  r.diagnostics = Records(c);
  if (result != S_OK) EnsureError(r, failed, masterName);
  return r;
}

bool HasWarnings(const Result& r) {
  for (const Diagnostic& d : r.diagnostics)
    if (d.severity == Severity::Warning) return true;
  return false;
}

// The master program's text, where a strict compile's table check reads it again:
// the file, or the bytes a Master was loaded from.
struct Source {
  std::string path;
  std::shared_ptr<const std::string> bytes;
};

// The name the diagnostics of a variant's floating-pin rows give their table; the
// rows count from 1 as its lines.
const char kTableName[] = "floating pins";

// What a strict compile is asked for and would not do, though the compile itself
// says nothing of it: a kit no feature code of the variant names (a kit only marks
// a selected code), and floating-pin rows the compile would pass over.
std::vector<Diagnostic> UndoneRequests(const Variant& v, const Source& source) {
  std::vector<Diagnostic> faults;
  for (const std::string& kit : v.kits) {
    // Kits compare with the selected codes exactly, as the selection compares them.
    bool selected = false;
    for (const std::string& code : v.features) selected = selected || code == kit;
    if (selected) continue;
    Diagnostic d = Refusal("kit-not-selected", "kit '" + kit +
                                                   "' is named by no feature code of the variant, so it has no "
                                                   "effect: a kit only marks a selected code that the master "
                                                   "program may lack; list it among the features as well");
    d.feature = kit;
    faults.push_back(std::move(d));
  }
  if (v.floating_pins.empty()) return faults;
  CheckRequest request;
  request.master = source.path;
  request.options = v.options;
  request.hasFloatingPins = true;
  request.floatingPinsFile = kTableName;
  std::size_t line = 0;
  for (const auto& row : v.floating_pins)
    request.floatingPins.push_back(CheckTableRow{++line, std::vector<std::string>(row.begin(), row.end())});
  const CheckReport report = source.bytes ? CheckMasterText(*source.bytes, request) : CheckMaster(request);
  for (const Diagnostic& d : report.diagnostics) {
    if (d.file != kTableName || d.severity != Severity::Error) continue;
    faults.push_back(d);
    if (!faults.back().row) faults.back().row = d.line;
  }
  return faults;
}

// A strict compile fails on what it would not do and on its warnings, which are then
// its errors; the log stays the engine's own.
Result Strictly(Result r, std::vector<Diagnostic> faults) {
  if (faults.empty() && !HasWarnings(r)) return r;
  for (Diagnostic& d : r.diagnostics)
    if (d.severity == Severity::Warning) d.severity = Severity::Error;
  faults.insert(faults.end(), r.diagnostics.begin(), r.diagnostics.end());
  r.diagnostics.swap(faults);
  if (r.ok()) r.code = make_result_code(E_FAIL);
  r.status.clear();
  return r;
}

// A compile of a variant from a loaded master. A strict one compiles in memory first
// and writes a file only when that gave no warning.
Result CompileShared(const std::shared_ptr<const SharedMaster>& shared, const Source& source, const Variant& v,
                     const std::string& output, std::string* program) {
  const Loader load = [&shared](IQELCompiler4& c) { return LoadSharedMaster(c, *shared); };
  if (!v.strict) return Drive(load, shared->Name(), v, output, program);
  // The session keeps a record of what its log level lets through only: the pass
  // that looks for warnings logs them at least.
  Variant seeing = v;
  if (seeing.log_level < LogLevel::Warning) seeing.log_level = LogLevel::Warning;
  std::string bytes;
  Result inMemory = Strictly(Drive(load, shared->Name(), seeing, output, &bytes), UndoneRequests(v, source));
  if (!inMemory.ok()) return inMemory;
  if (program) {
    program->swap(bytes);
    return inMemory;
  }
  return Strictly(Drive(load, shared->Name(), v, output, nullptr), {});
}

Result CompileFile(const std::string& master, const Variant& v, const std::string& output,
                   std::string* program) {
  Result refused;
  if (!ValidNames(master, v, program ? nullptr : &output, refused)) return refused;
  const std::string path = AbsolutePath(master);
  if (v.strict) {
    std::shared_ptr<const SharedMaster> shared = SharedMaster::Load(path);
    if (!shared) return OutOfMemory();
    return CompileShared(shared, Source{path, nullptr}, v, output, program);
  }
  return Drive([&path](IQELCompiler4& c) { return c.SetQELFileName(path); }, path, v, output, program);
}

}  // namespace

Result Compile(const std::string& master, const Variant& variant, const std::string& output) noexcept {
  try {
    return CompileFile(master, variant, output, nullptr);
  } catch (...) {
    return OutOfMemory();
  }
}

Result CompileToMemory(const std::string& master, const Variant& variant, std::string& program) noexcept {
  try {
    return CompileFile(master, variant, std::string(), &program);
  } catch (...) {
    return OutOfMemory();
  }
}

// ---- Master ----

Master::Master() noexcept = default;
Master::~Master() = default;
Master::Master(Master&& other) noexcept
    : m_Shared(std::move(other.m_Shared)), m_Bytes(std::move(other.m_Bytes)), m_Features(std::move(other.m_Features)) {
  other.m_Shared.reset();
  other.m_Bytes.reset();
  other.m_Features.clear();
}
Master& Master::operator=(Master&& other) noexcept {
  if (this != &other) {
    m_Shared = std::move(other.m_Shared);
    m_Bytes = std::move(other.m_Bytes);
    m_Features = std::move(other.m_Features);
    other.m_Shared.reset();
    other.m_Bytes.reset();
    other.m_Features.clear();
  }
  return *this;
}

namespace {

// Loads `shared` into a session of its own, the way every compile will, and reads
// the catalogue there.
Result Adopt(std::shared_ptr<const SharedMaster> shared, std::shared_ptr<const SharedMaster>& kept,
             std::vector<std::string>& features) {
  kept.reset();
  features.clear();
  if (!shared) return OutOfMemory();
  Result r;
  std::unique_ptr<IQELCompiler4> session = CreateQELCompiler();
  if (!session) return OutOfMemory();
  HRESULT result = session->put_LogLevel(LEVEL_WARNING);
  if (result == S_OK) result = LoadSharedMaster(*session, *shared);
  StringArray codes;
  if (result == S_OK) result = session->GetFeatureList(codes);
  r.code = make_result_code(result);
  session->get_Log(r.log);
  r.diagnostics = Records(*session);
  if (result != S_OK) {
    EnsureError(r, "cannot load '" + shared->Name() + "'", shared->Name());
    return r;
  }
  features = codes.Items();
  kept = std::move(shared);
  return r;
}

}  // namespace

Result Master::Load(const std::string& path) noexcept {
  m_Bytes.reset();
  try {
    if (HasNul(path)) {
      m_Shared.reset();
      m_Features.clear();
      Diagnostic d = Refusal("nul-in-argument", "the master program's name '" + Shown(path) + "' holds a NUL character");
      d.file = Shown(path);
      return Failed(E_INVALIDARG, std::move(d));
    }
    return Adopt(SharedMaster::Load(AbsolutePath(path)), m_Shared, m_Features);
  } catch (...) {
    m_Shared.reset();
    m_Features.clear();
    return OutOfMemory();
  }
}

Result Master::LoadBytes(const std::string& name, const std::string& bytes) noexcept {
  m_Bytes.reset();
  try {
    Result r = Adopt(SharedMaster::FromBuffer(name, bytes.data(), bytes.size()), m_Shared, m_Features);
    // Kept for the table check of a strict compile, which reads the text again.
    if (r.ok()) m_Bytes = std::make_shared<const std::string>(bytes);
    return r;
  } catch (...) {
    m_Shared.reset();
    m_Bytes.reset();
    m_Features.clear();
    return OutOfMemory();
  }
}

bool Master::Loaded() const noexcept { return m_Shared != nullptr; }

const std::string& Master::Name() const noexcept {
  static const std::string kNone;
  return m_Shared ? m_Shared->Name() : kNone;
}

const std::vector<std::string>& Master::Features() const noexcept { return m_Features; }

namespace {

Result CompileLoaded(const std::shared_ptr<const SharedMaster>& shared, const std::shared_ptr<const std::string>& bytes,
                     const Variant& v, const std::string& output, std::string* program) {
  Result refused;
  if (!ValidNames(shared ? shared->Name() : std::string(), v, program ? nullptr : &output, refused)) return refused;
  if (!shared) return Failed(STG_E_FILENOTFOUND, Refusal("no-master", "no master program is loaded"));
  return CompileShared(shared, Source{shared->Name(), bytes}, v, output, program);
}

}  // namespace

Result Master::Compile(const Variant& variant, const std::string& output) const noexcept {
  try {
    return CompileLoaded(m_Shared, m_Bytes, variant, output, nullptr);
  } catch (...) {
    return OutOfMemory();
  }
}

Result Master::CompileToMemory(const Variant& variant, std::string& program) const noexcept {
  try {
    return CompileLoaded(m_Shared, m_Bytes, variant, std::string(), &program);
  } catch (...) {
    return OutOfMemory();
  }
}

// ---- Check ----

std::vector<Diagnostic> Check(const std::string& master, const CheckOptions& options) noexcept {
  try {
    CheckRequest request;
    request.master = master;
    request.options = options.options;
    if (options.floating_pins) {
      request.hasFloatingPins = true;
      request.floatingPinsFile = options.floating_pins_name;
      std::size_t line = 0;
      for (const auto& row : *options.floating_pins)
        request.floatingPins.push_back(CheckTableRow{++line, std::vector<std::string>(row.begin(), row.end())});
    }
    // A variant's name cut short at a NUL would check another variant than the one
    // given, as a compile would compile another: refused at the variant's line.
    for (std::size_t i = 0; i < options.variants.size(); ++i) {
      Result refused;
      if (ValidNames(master, options.variants[i], nullptr, refused)) continue;
      std::vector<Diagnostic> found;
      found.push_back(std::move(refused.diagnostics.front()));
      if (found.front().file.empty()) {
        found.front().file = options.variants_name;
        found.front().line = i + 1;
      }
      return found;
    }
    if (!options.variants.empty()) {
      request.hasVariants = true;
      request.variantsFile = options.variants_name;
      std::size_t line = 0;
      for (const Variant& v : options.variants) {
        CheckVariant cv;
        cv.line = ++line;
        cv.features = v.features;
        cv.kits = v.kits;
        cv.variables.assign(v.variables.begin(), v.variables.end());
        cv.hasFloatingPins = !v.floating_pins.empty();
        for (const auto& row : v.floating_pins) cv.floatingPins.emplace_back(row.begin(), row.end());
        cv.hasOptions = !v.options.empty();
        cv.options = v.options;
        cv.warningsAsErrors = v.warnings_as_errors;
        cv.noFeatureCodeAsError = v.missing_feature_error;
        cv.strict = v.strict;
        request.variants.push_back(std::move(cv));
      }
    }
    request.jobs = options.jobs;
    return CheckMaster(request).diagnostics;
  } catch (...) {
    try {
      std::vector<Diagnostic> none;
      none.push_back(Refusal("check-failed", "out of memory while checking the master program"));
      return none;
    } catch (...) {
      return {};
    }
  }
}

}  // namespace qel
