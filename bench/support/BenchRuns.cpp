#include "BenchRuns.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "Generator.h"
#include "document/DocumentIO.h"
#include "qel/IQELCompiler4.h"

namespace qelbench {

namespace {

// Bump when the generator's output changes, so stale inputs are made again.
constexpr int kInputVersion = 3;

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

}  // namespace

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
                    std::string* status, std::string* log) {
  std::unique_ptr<qel::IQELCompiler4> compiler = qel::CreateQELCompiler();
  return CompileOn(*compiler, master, output, variant, status, log);
}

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
    for (const auto& row : variant.floatingPins) rows.push_back({row.begin(), row.end()});
    qel::StringArray table = qel::StringArray::Table(rows);
    hr = compiler->SetFloatingPins(&table);
  }
  if (hr == S_OK) hr = compiler->SetSaveFileName(output);
  std::string text;
  if (hr == S_OK) hr = compiler->CompileEx(text, variant.options);
  if (status) *status = text;
  if (log) compiler->get_Log(*log);
  return hr;
}

bool LoadSaveOnce(const std::string& master, const std::string& output, std::string* error) {
  qel::LoadedDocument loaded;
  std::string reason;
  if (!qel::LoadDocumentFile(master, loaded, reason)) {
    if (error) *error = reason;
    return false;
  }
  HRESULT hr = qel::WriteFileAtomically(output, qel::SerializeDocument(*loaded.doc, loaded.encoding, loaded.hadBom));
  if (hr != S_OK && error) *error = "save failed";
  return hr == S_OK;
}

Input EnsureInput(const std::string& directory, double megabytes, uint64_t seed) {
  namespace fs = std::filesystem;
  fs::create_directories(directory);
  std::ostringstream stem;
  stem << directory << "/synth-" << megabytes << "mb-s" << seed << "-v" << kInputVersion;
  Input input;
  input.master = stem.str() + ".qel";
  input.variant = stem.str() + ".variant";
  std::error_code ec;
  if (fs::exists(input.master, ec) && fs::exists(input.variant, ec)) {
    input.bytes = fs::file_size(input.master, ec);
    return input;
  }
  qelgen::Params params;
  params.seed = seed;
  params = qelgen::SizedFor(megabytes, params);
  qelgen::Generated generated;
  std::string error;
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

}  // namespace qelbench
