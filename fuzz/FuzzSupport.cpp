/*
 * Runs one fuzz input as a host program would and stops the process at the first broken rule.
 * SplitInput cuts the bytes into a master program and a script, and RunHostScript writes the
 * master into a scratch directory, feeds a fresh compiler session from the script's flags and
 * compiles once or twice. The session calls go through Host, which turns an escaped exception or
 * an unreported failure into an abort, apart from the call that sets the log level.
 * CompileAndCheck compares the output directory before and after a compile and hands a written
 * program to VerifyOutput. The scratch directory is shared by all inputs of the process, so it has
 * to be emptied before each run.
 */
#include "FuzzSupport.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "OutputCheck.h"
#include "document/DocumentIO.h"
#include "document/ProgramDocument.h"
#include "qel/StringArray.h"
#include "session/CQELCompilerBase.h"

namespace qelfuzz {

namespace fs = std::filesystem;

namespace {

// Owns one uniquely named temporary directory: the constructor creates it or aborts, the
// destructor deletes it with its contents. Abort runs no destructors, so after a reported failure
// the directory and its files stay on disk.
struct Scratch {
  std::string path;
  Scratch() {
    // mkdtemp replaces the six X characters in place, so the template must end in them and be
    // passed as a writable, zero-terminated buffer, not as the string itself.
    std::string base = (fs::temp_directory_path() / "qelfuzz-XXXXXX").string();
    std::vector<char> buffer(base.begin(), base.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) {
      std::perror("mkdtemp");
      std::abort();
    }
    path = buffer.data();
  }
  ~Scratch() {
    std::error_code ec;
    // The error code overload keeps a failed removal from throwing out of a destructor.
    fs::remove_all(path, ec);
  }
};

// Splits at each newline and keeps empty pieces, so the result has at least one entry. "2\nas-\n"
// gives "2", "as-" and a last empty line, because the loop also runs once with start equal to the
// size.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Keeps empty cells: "W5||PX" gives "W5", "" and "PX", and a row without a separator gives a
// single cell.
std::vector<std::string> SplitCells(const std::string& row) {
  std::vector<std::string> cells;
  std::size_t start = 0;
  while (true) {
    std::size_t end = row.find('|', start);
    if (end == std::string::npos) {
      cells.push_back(row.substr(start));
      return cells;
    }
    cells.push_back(row.substr(start, end - start));
    start = end + 1;
  }
}

bool Has(const std::string& flags, char c) { return flags.find(c) != std::string::npos; }

// The last matching character wins, so "2W0" gives level 0 and "2-" gives -1. Digits above 3 are
// ignored, and flags without a level give LEVEL_ALL.
int LogLevelFrom(const std::string& flags) {
  int level = qel::LEVEL_ALL;
  for (char c : flags) {
    if (c >= '0' && c <= '3') level = c - '0';
    if (c == '-') level = -1;
  }
  return level;
}

// A missing path and a directory both count as not existing and give an empty string; `exists` is
// what tells them from an empty file.
std::string ReadWholeFile(const std::string& path, bool& exists) {
  std::error_code ec;
  exists = fs::is_regular_file(path, ec);
  if (!exists) return std::string();
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) Fail("cannot write a scratch file", path);
}

// One host call: no exception may come out of it, and a failure must have written its
// error line (unless a negative log level drops every line).
template <class Call>
HRESULT Host(qel::CQELCompilerBase& session, const char* name, Call&& call) {
  // The error count is taken before the call so that errors reported by earlier calls do not hide
  // a silent failure of this one.
  const int32_t before = session.m_Diagnostics.ErrorCount();
  HRESULT hr = E_FAIL;
  try {
    hr = call();
  } catch (const std::exception& e) {
    Fail(std::string("an exception left ") + name + ": " + e.what(), session.LogText());
  } catch (...) {
    Fail(std::string("an exception left ") + name, session.LogText());
  }
  if (FAILED(hr) && session.LogLevel() >= 0 && session.m_Diagnostics.ErrorCount() == before)
    Fail(std::string(name) + " failed without an error line", session.LogText());
  return hr;
}

// A compiled program must load again as XML and carry a CRC that a verifier, which
// only has the file, computes again from it.
std::size_t CountCatalogues(const pugi::xml_node& editor) {
  std::size_t n = 0;
  for (pugi::xml_node c : editor.child("Harness").children("QELFeatureCodes")) n += c ? 1 : 0;
  return n;
}

// `catalogues` is the number of feature catalogues that must remain in the output, after the
// compile has removed one. `log` only serves as context in a failure report.
void VerifyOutput(const std::string& bytes, std::size_t catalogues, const std::string& log) {
  // The strict reader and the stamp first: what the tester and `qelc verify` see.
  const std::string fault = qeltest::CompiledProgramFault(bytes);
  if (!fault.empty()) Fail("the compiled program is not sound: " + fault, log);
  qel::ProgramDocument loaded;
  std::string reason;
  if (!loaded.LoadBuffer(bytes.data(), bytes.size(), reason))
    Fail("the compiled program does not load again: " + reason, log);
  pugi::xml_node editor = loaded->document_element();
  Check(std::strcmp(editor.name(), "Editor") == 0, "the compiled program's root is not Editor", log);
  // Only element nodes are counted, so a declaration or a comment beside the root does not count
  // as a second root.
  int roots = 0;
  for (pugi::xml_node c = loaded->first_child(); c; c = c.next_sibling()) roots += c.type() == pugi::node_element;
  Check(roots == 1, "the compiled program has more than one root element", log);
  Check(CountCatalogues(editor) == catalogues, "the compiled program still has its feature catalogue", log);
}

}  // namespace

void Fail(const std::string& what, const std::string& context) {
  std::fprintf(stderr, "\n==== invariant broken: %s\n", what.c_str());
  if (!context.empty()) {
    // The log can be long; its end shows what happened last.
    const std::size_t keep = 4000;
    // Only the last 4000 bytes of a longer context are printed, with "..." in front to show the
    // cut.
    std::string tail = context.size() > keep ? "..." + context.substr(context.size() - keep) : context;
    std::fprintf(stderr, "---- context:\n%s\n----\n", tail.c_str());
  }
  std::fflush(stderr);
  std::abort();
}

const std::string& ScratchDir() {
  // The local static is built on the first call and destroyed at normal exit, so each caller gets
  // the same path and the reference stays valid until then.
  static Scratch scratch;
  return scratch.path;
}

void EmptyDirectory(const std::string& dir) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) fs::remove_all(entry.path(), ec);
}

std::vector<std::string> ListDirectory(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) names.push_back(entry.path().filename().string());
  // Directory iteration has no defined order; sorting lets CompileAndCheck compare two listings
  // directly.
  std::sort(names.begin(), names.end());
  return names;
}

// The marker's own newlines belong to neither side: "abc\n#QELFUZZ#\n2W\nas-" gives the master
// "abc", the flags "2W" and the options "as-". Input without a marker keeps the script's default
// values.
FuzzInput SplitInput(const uint8_t* data, std::size_t size) {
  FuzzInput input;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::size_t marker = bytes.rfind(kTrailerMarker);
  if (marker == std::string::npos) {
    input.master = std::move(bytes);
    return input;
  }
  input.hasTrailer = true;
  input.master = bytes.substr(0, marker);
  std::vector<std::string> lines = SplitLines(bytes.substr(marker + std::strlen(kTrailerMarker)));
  // A trailer replaces the default flags even when its first line is empty; the log level is then
  // the one LogLevelFrom starts with.
  input.script.flags = lines.size() > 0 ? lines[0] : std::string();
  input.script.options = lines.size() > 1 ? lines[1] : std::string();
  for (std::size_t i = 2; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.empty()) continue;
    if (line[0] == '$') {
      // Only the first '=' separates, so "$CTN=47=11" sets $CTN to "47=11". Without any '=' the
      // whole line is the name and the value is empty.
      std::size_t eq = line.find('=');
      input.script.variables.emplace_back(line.substr(0, eq),
                                          eq == std::string::npos ? std::string() : line.substr(eq + 1));
    } else {
      input.script.pinRows.push_back(SplitCells(line));
    }
  }
  return input;
}

// Writes the layout SplitInput reads. A script comes back unchanged only if no text contains a
// newline, no cell a '|', no variable name a '=', and each name starts with '$'. A row that comes
// out as an empty line is dropped on reading, and one that starts with '$' is read as a variable.
std::string FormatTrailer(const HostScript& script) {
  std::string text = kTrailerMarker;
  text += script.flags + "\n" + script.options + "\n";
  for (const auto& v : script.variables) text += v.first + "=" + v.second + "\n";
  for (const auto& row : script.pinRows) {
    for (std::size_t c = 0; c < row.size(); ++c) text += (c ? "|" : "") + row[c];
    text += "\n";
  }
  return text;
}

// The master may itself contain the marker, since SplitInput looks for the last one, as long as
// the script holds no such line.
std::string JoinInput(const std::string& master, const HostScript& script) {
  return master + FormatTrailer(script);
}

// One compile of the host script, and what must hold after it: a failure changes
// nothing on disk and leaves the status alone; a success writes a program that
// verifies, whose log ends with the status. `catalogues` counts down the feature
// catalogues left for the compiles after this one.
void CompileAndCheck(qel::CQELCompilerBase& session, const std::string& flags, const std::string& options,
                     const std::string& outputPath, const std::string& out, std::size_t& catalogues) {
  bool existedBefore = false;
  const std::string before = ReadWholeFile(outputPath, existedBefore);
  const std::vector<std::string> entriesBefore = ListDirectory(out);
  // A sentinel text: if it is still there after a failure, the compile has not touched the
  // caller's status.
  const std::string kUnchanged = "status as the host passed it";
  std::string status = kUnchanged;
  HRESULT hr = Has(flags, 'C') ? Host(session, "Compile", [&] { return session.Compile(status); })
                               : Host(session, "CompileEx", [&] { return session.CompileEx(status, options); });

  // Nothing but the output file itself may be left in its directory: no temporary.
  std::vector<std::string> entriesAfter = ListDirectory(out);
  for (const std::string& name : entriesAfter)
    if (name != "out.zrf") Fail("the compile left a file beside its output: " + name, session.LogText());
  bool existsAfter = false;
  const std::string after = ReadWholeFile(outputPath, existsAfter);
  if (FAILED(hr)) {
    Check(status == kUnchanged, "a failed compile changed the status text", session.LogText());
    Check(existsAfter == existedBefore, "a failed compile created or removed the output file", session.LogText());
    Check(after == before, "a failed compile changed an existing output file", session.LogText());
    Check(entriesAfter == entriesBefore, "a failed compile changed the output directory", session.LogText());
  } else {
    Check(hr == S_OK, "a compile succeeded with a result other than S_OK", session.LogText());
    Check(status.rfind("Compile complete with ", 0) == 0, "a successful compile gave no summary", status);
    // The size is tested first because the subtraction is unsigned and would wrap for a log
    // shorter than the summary. The 2 stands for the closing carriage return and line feed.
    Check(session.LogText().size() >= status.size() + 2 &&
              session.LogText().compare(session.LogText().size() - status.size() - 2, std::string::npos,
                                    status + "\r\n") == 0,
          "the log does not end with the summary", session.LogText());
    Check(existsAfter, "a successful compile wrote no output file", session.LogText());
    Check(catalogues > 0, "a master program without a feature catalogue compiled", session.LogText());
    // The count is lowered before it is passed on: one catalogue in the source means none may be
    // left in the output. The check above keeps it from wrapping below zero, and the caller sees
    // the lowered value in the next round.
    VerifyOutput(after, --catalogues, session.LogText());
  }
}

void RunHostScript(const FuzzInput& input) {
  const HostScript& script = input.script;
  const std::string& flags = script.flags;
  const std::string in = ScratchDir() + "/in";
  const std::string out = ScratchDir() + "/out";
  std::error_code ec;
  fs::create_directories(in, ec);
  fs::create_directories(out, ec);
  // Files of the previous input would otherwise show up in the directory comparison or pass for an
  // existing output.
  EmptyDirectory(in);
  EmptyDirectory(out);
  const std::string masterPath = in + "/master.qel";
  WriteWholeFile(masterPath, input.master);

  std::string outputPath = out + "/out.zrf";
  if (Has(flags, 'D')) outputPath = ScratchDir() + "/missing/out.zrf";
  // With D set as well, the parent directory is missing, so this creates nothing; the error lands
  // in `ec` and the path stays absent.
  if (Has(flags, 'O')) fs::create_directory(outputPath, ec);
  // P is ignored together with O or D, where the path cannot be opened as a file and
  // WriteWholeFile would report a broken invariant.
  if (Has(flags, 'P') && !Has(flags, 'O') && !Has(flags, 'D')) WriteWholeFile(outputPath, "<previous output/>\n");

  auto owned = std::make_unique<qel::CQELCompilerBase>();
  qel::CQELCompilerBase& session = *owned;
  session.put_LogLevel(static_cast<qel::QELLOGLEVEL>(LogLevelFrom(flags)));
  Host(session, "put_WarningsAsErrors",
       [&] { return session.put_WarningsAsErrors(Has(flags, 'W') ? VARIANT_TRUE : VARIANT_FALSE); });
  Host(session, "put_NoFeatureCodeAsError",
       [&] { return session.put_NoFeatureCodeAsError(Has(flags, 'N') ? VARIANT_TRUE : VARIANT_FALSE); });

  // The result is dropped here and in the calls below, so after a failed load the script still
  // goes through its remaining calls and the compile.
  Host(session, "SetQELFileName", [&] { return session.SetQELFileName(masterPath); });

  qel::StringArray catalogue;
  Host(session, "GetFeatureList", [&] { return session.GetFeatureList(catalogue); });
  std::vector<std::string> codes = catalogue.Items();
  // The flags apply in this order. Codes A, B, C, D, E with T and H become E, D (half of five
  // rounds down to two), X then appends its unknown code, and E empties the list whatever came
  // before.
  if (Has(flags, 'T')) std::reverse(codes.begin(), codes.end());
  if (Has(flags, 'H')) codes.resize(codes.size() / 2);
  if (Has(flags, 'X')) codes.push_back("QELFUZZ-UNKNOWN*");
  if (Has(flags, 'E')) codes.clear();

  if (Has(flags, 'K')) {
    std::vector<std::string> kits;
    // Kits are taken from the selection as changed above, at indices 1, 3 and so on: A, B, C, D
    // gives B and D. One more name is added whatever the selection holds.
    for (std::size_t i = 1; i < codes.size(); i += 2) kits.push_back(codes[i]);
    kits.push_back("QELFUZZ-KIT");
    qel::StringArray kitArray = qel::StringArray::List(kits);
    Host(session, "SetFeatureKitList", [&] { return session.SetFeatureKitList(&kitArray); });
  }
  qel::StringArray selection = qel::StringArray::List(codes);
  Host(session, "SetFeatureList", [&] { return session.SetFeatureList(&selection); });

  for (const auto& v : script.variables)
    Host(session, "SetProgramVar", [&] { return session.SetProgramVar(v.first, v.second); });

  // U alone is enough to make the call, which then passes an empty one-dimensional array.
  if (!script.pinRows.empty() || Has(flags, 'U')) {
    std::unique_ptr<qel::StringArray> table;
    if (Has(flags, 'U')) {
      std::vector<std::string> cells;
      // Rows are joined end to end, so the row boundaries are lost and only a flat list of cells
      // reaches the session.
      for (const auto& row : script.pinRows) cells.insert(cells.end(), row.begin(), row.end());
      table = std::make_unique<qel::StringArray>(qel::StringArray::List(cells));
    } else {
      int32_t lower = Has(flags, 'B') ? 1 : 0;
      table = std::make_unique<qel::StringArray>(qel::StringArray::Table(script.pinRows, lower, lower));
    }
    Host(session, "SetFloatingPins", [&] { return session.SetFloatingPins(table.get()); });
  }

  Host(session, "SetSaveFileName", [&] { return session.SetSaveFileName(outputPath); });

  // Each successful compile removes the catalogue it read (the first); a second one is
  // some other element of that name and is carried like any unknown element.
  std::size_t catalogues = 0;
  {
    qel::ProgramDocument source;
    std::string reason;
    // The count comes from the input bytes, independently of the session. If they do not load here
    // it stays zero, and a compile that succeeds anyway is reported as a broken invariant.
    if (source.LoadBuffer(input.master.data(), input.master.size(), reason))
      catalogues = CountCatalogues(source->child("Editor"));
  }
  // The second round uses the same session without loading again. With a single catalogue in the
  // source the count is then already zero, so after a first success the second compile has to fail
  // and leave the first output as it was.
  int compiles = Has(flags, 'R') ? 2 : 1;
  for (int round = 0; round < compiles; ++round) {
    CompileAndCheck(session, flags, script.options, outputPath, out, catalogues);
  }

  // The session must stay usable after a compile, whatever it did to the document.
  qel::StringArray again;
  Host(session, "GetFeatureList", [&] { return session.GetFeatureList(again); });
  std::string log;
  Host(session, "get_Log", [&] { return session.get_Log(log); });
  // Replaying one input by hand: QEL_FUZZ_VERBOSE=1 shows what the session logged.
  static const bool verbose = std::getenv("QEL_FUZZ_VERBOSE") != nullptr;
  if (verbose) std::fprintf(stderr, "---- log:\n%s----\n", log.c_str());
}

}  // namespace qelfuzz
