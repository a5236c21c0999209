/*
 * Generates benchmark inputs once per directory, and runs and times loads, compiles and saves on
 * them. An input is a master program plus a small text file holding the selections to compile it
 * with; the two are made together and reused while both exist. Callers first ensure an input, then
 * load its variant, then hand both to a compile or to the stage timer. The variant's selections
 * must reach a session after its master is loaded and before CompileEx, an order both setup paths
 * here follow.
 */
#include "BenchRuns.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "Generator.h"
#include "compile/Crc32.h"
#include "document/DocumentSave.h"
#include "session/CQELCompilerBase.h"
#include "document/DocumentIO.h"
#include "document/ProgramDocument.h"
#include "qel/IQELCompiler4.h"
#include "qel/SaveOptions.h"

namespace qelbench {

namespace {

// Bump when the generator's output changes, so stale inputs are made again.
constexpr int kInputVersion = 3;

// Empty fields are kept, which the variant reader relies on: "options" followed by a tab and
// nothing gives two fields, the second empty. An empty line gives one empty field, so the result
// is never empty and f[0] can be read without a check.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    std::size_t tab = line.find('\t', start);
    // On the last field tab is npos, so the length is a huge number that substr cuts to the rest
    // of the line.
    fields.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

}  // namespace

// One record per line, a keyword and then tab-separated values, in the form LoadVariant reads
// back. Nothing is escaped, so values must hold no tab or newline. The order of features, kits and
// pins is kept.
bool SaveVariant(const Variant& variant, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  for (const auto& code : variant.features) out << "feature\t" << code << '\n';
  for (const auto& code : variant.kits) out << "kit\t" << code << '\n';
  for (const auto& row : variant.floatingPins)
    out << "pin\t" << row[0] << '\t' << row[1] << '\t' << row[2] << '\t' << row[3] << '\n';
  out << "options\t" << variant.options << '\n';
  out << "ctn\t" << variant.ctn << '\n' << "prt\t" << variant.prt << '\n';
  return static_cast<bool>(out);
}

// Returns false for an unknown keyword or a wrong field count, so "pin" with three values is
// refused rather than padded. A file that cannot be opened leaves the variant untouched; a bad
// line leaves it holding the records read before it. Blank lines are skipped.
bool LoadVariant(const std::string& path, Variant& variant) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  variant = Variant();
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f = SplitTabs(line);
    if (f[0] == "feature" && f.size() == 2) variant.features.push_back(f[1]);
    else if (f[0] == "kit" && f.size() == 2) variant.kits.push_back(f[1]);
    else if (f[0] == "pin" && f.size() == 5) variant.floatingPins.push_back({f[1], f[2], f[3], f[4]});
    else if (f[0] == "options" && f.size() == 2) variant.options = f[1];
    else if (f[0] == "ctn" && f.size() == 2) variant.ctn = f[1];
    else if (f[0] == "prt" && f.size() == 2) variant.prt = f[1];
    else if (!line.empty()) return false;
  }
  return true;
}

HRESULT CompileOnce(const std::string& master, const std::string& output, const Variant& variant,
                    std::string* status, std::string* log, bool sync) {
  std::unique_ptr<qel::IQELCompiler4> compiler = qel::CreateQELCompiler();
  // Set before CompileOn because the save happens inside its CompileEx call.
  if (qel::SetSyncOnSave(*compiler, sync) != S_OK) return E_FAIL;
  return CompileOn(*compiler, master, output, variant, status, log);
}

// Each step runs only while hr is still S_OK, so the first other result skips the rest, CompileEx
// included, and is what the caller gets. Empty kit and pin lists are not handed over, but the
// feature list is set even when empty.
HRESULT CompileOn(qel::IQELCompiler4& session, const std::string& master, const std::string& output,
                  const Variant& variant, std::string* status, std::string* log) {
  qel::IQELCompiler4* compiler = &session;
  HRESULT hr = compiler->SetQELFileName(master);
  if (hr == S_OK && !variant.kits.empty()) {
    qel::StringArray kits = qel::StringArray::List(variant.kits);
    hr = compiler->SetFeatureKitList(&kits);
  }
  if (hr == S_OK) {
    qel::StringArray codes = qel::StringArray::List(variant.features);
    hr = compiler->SetFeatureList(&codes);
  }
  if (hr == S_OK) hr = compiler->SetProgramVar("$CTN", variant.ctn);
  if (hr == S_OK) hr = compiler->SetProgramVar("$PRT", variant.prt);
  if (hr == S_OK && !variant.floatingPins.empty()) {
    std::vector<std::vector<std::string>> rows;
    rows.reserve(variant.floatingPins.size());
    // Turns the row's four fixed columns into a vector, the form Table takes.
    for (const auto& row : variant.floatingPins) rows.push_back({row.begin(), row.end()});
    qel::StringArray table = qel::StringArray::Table(rows);
    hr = compiler->SetFloatingPins(&table);
  }
  if (hr == S_OK) hr = compiler->SetSaveFileName(output);
  std::string text;
  if (hr == S_OK) hr = compiler->CompileEx(text, variant.options);
  // Filled on failure too, so the caller can see why; the status text is empty when a step before
  // CompileEx failed.
  if (status) *status = text;
  if (log) compiler->get_Log(*log);
  return hr;
}

bool LoadSaveOnce(const std::string& master, const std::string& output, std::string* error) {
  qel::ProgramDocument loaded;
  std::string reason;
  if (!loaded.LoadFile(master, reason)) {
    if (error) *error = reason;
    return false;
  }
  // The encoding and byte order mark found on loading are passed on, so the document is written in
  // the form it came in.
  HRESULT hr = qel::WriteFileAtomically(output, qel::SerializeDocument(*loaded, loaded.Encoding(), loaded.HadBom()));
  if (hr != S_OK && error) *error = "save failed";
  return hr == S_OK;
}

namespace {

// Returns the cached pair or makes it; an Input with an empty master means failure. The name must
// tell apart inputs that differ, since an existing pair is taken without looking inside:
// "synth-10mb-s7" becomes synth-10mb-s7-v3.qel and synth-10mb-s7-v3.variant.
Input EnsureGenerated(const std::string& directory, const std::string& name, double megabytes, qelgen::Params params) {
  namespace fs = std::filesystem;
  fs::create_directories(directory);
  std::ostringstream stem;
  stem << directory << "/" << name << "-v" << kInputVersion;
  Input input;
  input.master = stem.str() + ".qel";
  input.variant = stem.str() + ".variant";
  std::error_code ec;
  if (fs::exists(input.master, ec) && fs::exists(input.variant, ec)) {
    input.bytes = fs::file_size(input.master, ec);
    return input;
  }
  params = qelgen::SizedFor(megabytes, params);
  qelgen::Generated generated;
  std::string error;
  // The master grows under a temporary name and gets its real one last, after the variant is
  // saved. A run cut short therefore leaves no master under the final name, and the next call
  // generates both again instead of reusing half a file.
  std::string temporary = input.master + ".partial";
  if (!qelgen::WriteMaster(params, temporary, generated, error)) {
    std::fprintf(stderr, "cannot generate %s: %s\n", input.master.c_str(), error.c_str());
    return Input();
  }
  Variant variant;
  variant.features = generated.selectedFeatures;
  variant.kits = generated.kits;
  variant.floatingPins = generated.floatingPins;
  variant.options = generated.options;
  if (!SaveVariant(variant, input.variant)) return Input();
  fs::rename(temporary, input.master, ec);
  if (ec) return Input();
  input.bytes = generated.bytes;
  return input;
}

}  // namespace

Input EnsureInput(const std::string& directory, double megabytes, uint64_t seed) {
  std::ostringstream name;
  name << "synth-" << megabytes << "mb-s" << seed;
  qelgen::Params params;
  params.seed = seed;
  return EnsureGenerated(directory, name.str(), megabytes, params);
}

// The fraction and the phases per station are not part of the file name, so shapes that differ
// only there need different names, or the second gets the first one's files.
Input EnsureShape(const std::string& directory, const Shape& shape, uint64_t seed) {
  std::ostringstream name;
  name << "shape-" << shape.name << "-" << shape.megabytes << "mb-s" << seed;
  qelgen::Params params;
  params.seed = seed;
  params.selectFraction = shape.selectFraction;
  params.phasesPerStation = shape.phasesPerStation;
  return EnsureGenerated(directory, name.str(), shape.megabytes, params);
}

// Runs the program in a process of its own so that the peak memory is that run's alone, not the
// high-water mark of the caller. The time covers fork, exec and exit. The program is a path, as
// execv does not search PATH. Both figures are set even when the child fails; the result is true
// only for a normal exit with code 0.
bool RunFreshProcess(const std::string& program, const std::vector<std::string>& args, double& seconds,
                     long& peakKiB) {
  std::vector<std::string> all = args;
  all.insert(all.begin(), program);
  std::vector<char*> argv;
  // These pointers lead into the strings of all, which must not change until execv has run; execv
  // also needs the closing null.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (freopen("/dev/null", "w", stdout) == nullptr) _exit(127);
    execv(argv[0], argv.data());
    // Reached only when execv fails, since success replaces the process. _exit leaves without
    // flushing the stdio buffers copied from the parent, which would otherwise be written twice.
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  // wait4 rather than waitpid, because it also returns the resource usage of this one child.
  if (wait4(pid, &status, 0, &usage) != pid) return false;
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  peakKiB = usage.ru_maxrss;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool FloorLoadSave(const std::string& master, const std::string& output, std::string* error) {
  // The XML library as it comes, with its default allocator (malloc), not the
  // engine's, which the engine installs for every document of the process. The
  // library frees with whatever is installed at the time, so this runs only where no
  // document of the engine is alive (qel_peakmem's fresh process).
  struct DefaultAllocator {
    // The members save the installed functions before the constructor body replaces them, so the
    // destructor can put them back.
    pugi::allocation_function allocate = pugi::get_memory_allocation_function();
    pugi::deallocation_function deallocate = pugi::get_memory_deallocation_function();
    DefaultAllocator() { pugi::set_memory_management_functions(std::malloc, std::free); }
    ~DefaultAllocator() { pugi::set_memory_management_functions(allocate, deallocate); }
  } defaultAllocator;
  // Declared after the allocator guard, so it is destroyed first and its memory goes back through
  // free, the match of the malloc it came from.
  pugi::xml_document doc;
  // Whitespace-only text is kept as nodes here and the save adds no indentation, so the layout
  // survives the round trip.
  pugi::xml_parse_result result = doc.load_file(master.c_str(), pugi::parse_full | pugi::parse_ws_pcdata);
  if (!result) {
    if (error) *error = result.description();
    return false;
  }
  if (!doc.save_file(output.c_str(), "", pugi::format_raw)) {
    if (error) *error = "save failed";
    return false;
  }
  return true;
}

// The selections without the compile, for callers that time or run the passes themselves. Call it
// after SetQELFileName. Empty kits and pins are skipped and count as success.
bool SetVariant(qel::IQELCompiler4& s, const Variant& variant) {
  qel::StringArray kits = qel::StringArray::List(variant.kits);
  if (!variant.kits.empty() && s.SetFeatureKitList(&kits) != S_OK) return false;
  qel::StringArray codes = qel::StringArray::List(variant.features);
  if (s.SetFeatureList(&codes) != S_OK) return false;
  s.SetProgramVar("$CTN", variant.ctn);
  s.SetProgramVar("$PRT", variant.prt);
  std::vector<std::vector<std::string>> rows;
  for (const auto& row : variant.floatingPins) rows.push_back({row.begin(), row.end()});
  qel::StringArray table = qel::StringArray::Table(rows);
  return rows.empty() || s.SetFloatingPins(&table) == S_OK;
}

// Uses the concrete session class since it sets the dry-run switch and prints m_Doc directly after
// the compile. The times are filled only on success.
bool TimeStages(const std::string& master, const std::string& output, const Variant& variant, StageTimes& times) {
  using Clock = std::chrono::steady_clock;
  auto seconds = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); };
  qel::CQELCompilerBase s;
  auto t0 = Clock::now();
  if (s.SetQELFileName(master) != S_OK) return false;
  auto t1 = Clock::now();
  if (!SetVariant(s, variant)) return false;
  // A dry run does all but the file: every pass, the stamp, one printing into nothing.
  s.m_Inputs.m_DryRun = true;
  std::string status;
  auto t2 = Clock::now();
  if (s.CompileEx(status, variant.options) != S_OK) return false;
  auto t3 = Clock::now();
  // The printing alone, of the document as stamped, with its CRC. Carriage returns are
  // printed as they are, as the compile's own printing does (it watches for one and
  // prints again when it finds it): the escaping writer, a byte at a time, would time
  // a printing the compile does not do.
  struct Crc final : qel::DocumentOutput {
    uint32_t crc = 0;
    // Each block continues from the CRC of the blocks before it, so the result covers the whole
    // printing however it is cut up.
    void write(const void* data, std::size_t size) override { crc = qel::Crc32(data, size, crc); }
  } crc;
  std::string refusal;
  qel::WriteDocument(*s.m_Doc, s.m_Doc.Encoding(), s.m_Doc.HadBom(), crc, pugi::xml_node(), refusal, false,
                     &s.m_Doc.NetRuns());
  auto t4 = Clock::now();
  // And the file: the same bytes through the atomic file.
  struct Into final : qel::DocumentOutput {
    qel::AtomicFile& f;
    explicit Into(qel::AtomicFile& file) : f(file) {}
    void write(const void* data, std::size_t size) override { f.Write(static_cast<const char*>(data), size); }
  };
  // Prints the document again into the file, so its time holds one printing plus the writing. It
  // runs with sync and then without, to the same output path.
  auto save = [&](bool sync) {
    qel::AtomicFile file;
    if (file.Open(output, sync) != S_OK) return false;
    Into into(file);
    qel::WriteDocument(*s.m_Doc, s.m_Doc.Encoding(), s.m_Doc.HadBom(), into, pugi::xml_node(), refusal, false,
                       &s.m_Doc.NetRuns());
    return file.Commit() == S_OK;
  };
  if (!save(true)) return false;
  auto t5 = Clock::now();
  if (!save(false)) return false;
  auto t6 = Clock::now();
  times.load = seconds(t0, t1);
  times.serialise = seconds(t3, t4);
  // The dry run includes one printing, so that is taken off: a CompileEx of 500 ms with a printing
  // of 80 ms gives 420 ms of passes. The saves are treated alike, 130 ms leaving 50 ms of writing.
  // As the printing is timed separately, noise can push a small difference below zero.
  times.passes = seconds(t2, t3) - times.serialise;
  times.write = seconds(t4, t5) - times.serialise;
  times.writeNoSync = seconds(t5, t6) - times.serialise;
  return true;
}

}  // namespace qelbench
