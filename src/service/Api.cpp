#include "service/Api.h"

#include <openssl/evp.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "CheckCommand.h"
#include "Commands.h"
#include "Diagnostics.h"
#include "qel/Check.h"
#include "qel/Report.h"
#include "qel/SharedMaster.h"

namespace qel::service {

namespace {

using Json = nlohmann::ordered_json;

// A refusal of the request itself: its status and the reason.
struct Refusal {
  int status;
  std::string message;
};

// Texts from the log or a master may hold bytes that are no UTF-8: they are replaced
// rather than the whole answer refused.
std::string Dump(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n"; }

Reply JsonReply(int status, const Json& json) {
  Reply reply;
  reply.status = status;
  reply.body = Dump(json);
  return reply;
}

std::string Hex(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(static_cast<std::uint32_t>(result)));
  return text;
}

// "E_FAIL" for E_FAIL; the hexadecimal value for a code without a name.
std::string ResultName(HRESULT result) {
  const std::string described = qelc::DescribeResult(result);
  return described.substr(0, described.find(' '));
}

std::string Base64(const std::string& bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&text[0]),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(n));
  return text;
}

Json DiagnosticsJson(const std::vector<Diagnostic>& diagnostics) {
  Json list = Json::array();
  for (const Diagnostic& d : diagnostics) {
    Json item = {{"file", d.file},
                 {"line", d.line},
                 {"column", d.column},
                 {"severity", SeverityName(d.severity)},
                 {"code", d.code},
                 {"message", d.message}};
    // What the diagnostic is about, where it applies.
    const std::pair<const char*, const std::string*> subjects[] = {
        {"phase", &d.phase}, {"group", &d.group}, {"fixture", &d.fixture},   {"pin", &d.pin},
        {"wire", &d.wire},   {"feature", &d.feature}, {"variable", &d.variable}};
    for (const auto& [key, value] : subjects)
      if (!value->empty()) item[key] = *value;
    if (d.cell != 0) item["cell"] = d.cell;
    if (d.row != 0) item["row"] = d.row;
    list.push_back(std::move(item));
  }
  return list;
}

// ---- Reading the requests ----

Json ParseBody(const std::string& body) {
  Json json;
  // A field given twice would leave one of its values unused without a word, as an
  // unknown field would: it is refused too.
  std::vector<std::set<std::string>> keys;
  const auto once = [&keys](int, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start) keys.emplace_back();
    if (event == Json::parse_event_t::object_end && !keys.empty()) keys.pop_back();
    if (event == Json::parse_event_t::key && !keys.empty() && !keys.back().insert(parsed.get<std::string>()).second)
      throw Refusal{400, "the field '" + parsed.get<std::string>() + "' is given twice"};
    return true;
  };
  try {
    json = Json::parse(body, once);
  } catch (const Json::parse_error& e) {
    // The library's message names the position: "parse error at line 1, column 7: ...".
    std::string what = e.what();
    const std::size_t at = what.find("parse error");
    throw Refusal{400, "malformed JSON: " + (at == std::string::npos ? what : what.substr(at))};
  }
  if (!json.is_object()) throw Refusal{400, "the request must be a JSON object"};
  return json;
}

void NoNul(const std::string& text, const std::string& field) {
  if (text.find('\0') != std::string::npos) throw Refusal{400, "'" + field + "' holds a NUL character"};
}

std::string Text(const Json& value, const std::string& field) {
  if (!value.is_string()) throw Refusal{400, "'" + field + "' must be a string"};
  std::string text = value.get<std::string>();
  NoNul(text, field);
  return text;
}

bool Flag(const Json& value, const std::string& field) {
  if (!value.is_boolean()) throw Refusal{400, "'" + field + "' must be true or false"};
  return value.get<bool>();
}

std::vector<std::string> Texts(const Json& value, const std::string& field) {
  if (!value.is_array()) throw Refusal{400, "'" + field + "' must be an array of strings"};
  std::vector<std::string> texts;
  for (const Json& item : value) {
    if (!item.is_string()) throw Refusal{400, "'" + field + "' must be an array of strings"};
    texts.push_back(Text(item, field));
  }
  return texts;
}

std::vector<std::vector<std::string>> PinRows(const Json& value, const std::string& field) {
  if (!value.is_array()) throw Refusal{400, "'" + field + "' must be an array of rows of four strings"};
  std::vector<std::vector<std::string>> rows;
  for (const Json& row : value) {
    const std::string where = "row " + std::to_string(rows.size() + 1) + " of '" + field + "'";
    if (!row.is_array() || row.size() != 4) throw Refusal{400, where + " must be four strings"};
    std::vector<std::string> cells;
    for (const Json& cell : row) {
      if (!cell.is_string()) throw Refusal{400, where + " must be four strings"};
      cells.push_back(Text(cell, field));
    }
    rows.push_back(std::move(cells));
  }
  return rows;
}

// One variant of a master, as the compile, report and diff requests give it.
struct VariantRequest {
  std::string master;
  qelc::CompileOptions options;  // master left for the store to name
  std::optional<std::vector<std::vector<std::string>>> floatingPins;
  bool strict = false;
};

VariantRequest ReadVariant(const Json& json, const std::string& where) {
  if (!json.is_object()) throw Refusal{400, (where.empty() ? "the request" : "'" + where + "'") + " must be a JSON object"};
  const std::string prefix = where.empty() ? "" : where + ".";
  VariantRequest v;
  bool hasMaster = false;
  for (const auto& [key, value] : json.items()) {
    const std::string field = prefix + key;
    if (key == "master") {
      v.master = Text(value, field);
      hasMaster = true;
    } else if (key == "features") {
      v.options.features = Texts(value, field);
    } else if (key == "kits") {
      v.options.kits = Texts(value, field);
    } else if (key == "variables") {
      if (!value.is_object()) throw Refusal{400, "'" + field + "' must be an object of names to strings"};
      // Set in the order written, as the command line's --var options are.
      for (const auto& [name, text] : value.items()) {
        NoNul(name, field);
        if (name.find('=') != std::string::npos)
          throw Refusal{400, "'" + field + "': the name '" + name + "' holds '='"};
        if (!text.is_string()) throw Refusal{400, "'" + field + "." + name + "' must be a string"};
        v.options.variables.push_back(name + "=" + Text(text, field + "." + name));
      }
    } else if (key == "floating_pins") {
      v.floatingPins = PinRows(value, field);
    } else if (key == "options") {
      v.options.options = Text(value, field);
    } else if (key == "warnings_as_errors") {
      v.options.warningsAsErrors = Flag(value, field);
    } else if (key == "missing_feature_error") {
      v.options.noFeatureCodeAsError = Flag(value, field);
    } else if (key == "strict") {
      v.strict = Flag(value, field);
    } else if (key == "program_name") {
      v.options.programName = Text(value, field);
    } else {
      throw Refusal{400, "unknown field '" + field + "'"};
    }
  }
  if (!hasMaster) throw Refusal{400, "'" + prefix + "master' is missing"};
  return v;
}

// A found master, or the refusal that says why there is none.
void RequireFound(const OpenedMaster& opened) {
  switch (opened.lookup) {
    case Lookup::Found: return;
    case Lookup::NotFound: throw Refusal{404, opened.error};
    case Lookup::Outside: throw Refusal{403, opened.error};
    case Lookup::Failed: throw Refusal{500, opened.error};
  }
}

// Holds one of the compile slots while it lives.
class Slot {
 public:
  explicit Slot(Slots& slots) : m_Slots(slots) { m_Slots.Acquire(); }
  ~Slot() { m_Slots.Release(); }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

 private:
  Slots& m_Slots;
};

// ---- Compiling ----


struct Compiled {
  HRESULT result = E_FAIL;
  std::string status;
  std::string log;
  std::vector<Diagnostic> diagnostics;
  bool hasProgram = false;
  std::string program;
  std::string report;  // the report JSON, when one was asked for
  std::string failure;  // the command line's failure line, for a compile that stopped
  // What the variant asks for that the compile would not do: under strict the
  // reasons it was not compiled, else advice beside the compile's own warnings.
  std::vector<std::string> refusals;
  std::vector<std::string> advice;
};

// The calls `qelc compile` (or, with `report`, `qelc report`) makes, on a session of
// its own with its own copy of the parse.
Compiled RunVariant(const VariantRequest& v, const OpenedMaster& opened, bool report) {
  qelc::CompileOptions o = v.options;
  o.master = opened.path;
  o.strict = v.strict;
  // A request is answered without reading the master program a second time.
  o.adviseOnRows = false;
  o.log.quiet = true;
  qelc::SessionRun run(o.log);
  Compiled c;
  if (report) {
    run.Call("cannot record the compile", qel::StartRecording(run.Compiler()));
    run.Call("cannot compile in memory", qel::SetDryRun(run.Compiler(), true));
  }
  std::shared_ptr<const SharedMaster> master = opened.master;
  qelc::MasterLoader load = [master](IQELCompiler4& compiler) { return LoadSharedMaster(compiler, *master); };
  StringArray pins;
  if (v.floatingPins) pins = StringArray::Table(*v.floatingPins);
  const bool compiled = qelc::DriveCompile(run, o, v.floatingPins ? &pins : nullptr, load, c.status,
                                           report ? nullptr : &c.program);
  c.result = compiled ? S_OK : run.FailedResult();
  run.Compiler().get_Log(c.log);
  c.diagnostics = SessionDiagnostics(run.Compiler());
  c.hasProgram = compiled && !report;
  // A call before the compile failed (the master does not load, a feature list it
  // refuses): the report still says what was asked for and why the variant fails,
  // as `qelc report` gives it. A variant refused under strict has no report.
  if (report && !compiled && run.Failed() && run.Refusals().empty())
    qel::RecordFailureBeforeCompile(run.Compiler(), run.FailedResult());
  if (report && qel::WriteReport(run.Compiler(), ReportFormat::Json, c.report) != S_OK) c.report.clear();
  if (!compiled) c.failure = run.FailureText();
  for (const Diagnostic& refusal : run.Refusals()) c.refusals.push_back(qelc::FindingText(refusal));
  for (const Diagnostic& advice : run.Advice()) c.advice.push_back(qelc::FindingText(advice));
  return c;
}

// Compiles a variant of a stored master while holding one of the compile slots.
Compiled RunInSlot(Slots& slots, MasterStore& store, const VariantRequest& v, bool report) {
  Slot slot(slots);
  const OpenedMaster opened = store.Get(v.master);
  RequireFound(opened);
  return RunVariant(v, opened, report);
}

Json OutcomeJson(const Compiled& c) {
  Json json;
  json["result"] = Hex(c.result);
  json["result_name"] = ResultName(c.result);
  json["status"] = c.status;
  json["log"] = c.log;
  json["diagnostics"] = DiagnosticsJson(c.diagnostics);
  if (!c.refusals.empty()) json["refusals"] = c.refusals;
  if (!c.advice.empty()) json["advice"] = c.advice;
  return json;
}

// A header value holds no line break.
std::string HeaderText(std::string text) {
  for (char& ch : text)
    if (ch == '\r' || ch == '\n') ch = ' ';
  return text;
}

// A private folder for the two programs a diff reads, removed with everything in it.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / "qelc-serve-XXXXXX").string();
    if (ec) pattern = "/tmp/qelc-serve-XXXXXX";
    if (::mkdtemp(&pattern[0])) m_Path = pattern;
  }
  ~ScratchFolder() {
    std::error_code ec;
    if (!m_Path.empty()) std::filesystem::remove_all(m_Path, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& Path() const { return m_Path; }

 private:
  std::string m_Path;
};

template <typename Body>
Reply Guarded(Body body) {
  try {
    return body();
  } catch (const Refusal& r) {
    return ErrorReply(r.status, r.message);
  } catch (const std::bad_alloc&) {
    return ErrorReply(503, "out of memory");
  } catch (const std::exception& e) {
    return ErrorReply(500, std::string("internal error: ") + e.what());
  } catch (...) {
    return ErrorReply(500, "internal error");
  }
}

}  // namespace

Reply ErrorReply(int status, const std::string& message) { return JsonReply(status, Json{{"error", message}}); }

void Slots::Acquire() {
  std::unique_lock<std::mutex> lock(m_Mutex);
  m_Freed.wait(lock, [this] { return m_Free > 0; });
  --m_Free;
}

void Slots::Release() {
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    ++m_Free;
  }
  m_Freed.notify_one();
}

Api::Api(MasterStore& store, unsigned jobs) : m_Store(store), m_Slots(jobs == 0 ? 1 : jobs) {}

Reply Api::Masters() {
  return Guarded([&] {
    Json list = Json::array();
    for (const MasterListing& m : m_Store.List())
      list.push_back(Json{{"name", m.name}, {"size", m.size}, {"modified", m.modified}});
    return JsonReply(200, Json{{"masters", list}});
  });
}

Reply Api::Features(const std::string& name) {
  return Guarded([&] {
    OpenedMaster opened;
    {
      Slot slot(m_Slots);
      opened = m_Store.Features(name);
    }
    // A master that does not load has no catalogue: the reason is the compile's.
    if (opened.lookup == Lookup::Failed && opened.master && !opened.master->Loaded())
      return ErrorReply(422, "cannot load '" + name + "': " + opened.error);
    RequireFound(opened);
    return JsonReply(200, Json{{"features", *opened.features}});
  });
}

Reply Api::Compile(const std::string& body, bool raw) {
  return Guarded([&] {
    const VariantRequest v = ReadVariant(ParseBody(body), std::string());
    Compiled c = RunInSlot(m_Slots, m_Store, v, false);
    Json json = OutcomeJson(c);
    if (!raw) {
      if (c.hasProgram) {
        json["program"] = Base64(c.program);
        std::string().swap(c.program);
      }
      return JsonReply(200, json);
    }
    // The program itself as the body, so `curl --fail -o` writes a program or nothing.
    Reply reply;
    if (c.hasProgram) {
      reply.contentType = "application/xml";
      reply.body = std::move(c.program);
    } else {
      reply = JsonReply(422, json);
    }
    reply.headers.emplace_back("X-QEL-Result", Hex(c.result));
    reply.headers.emplace_back("X-QEL-Result-Name", ResultName(c.result));
    reply.headers.emplace_back("X-QEL-Status", HeaderText(c.status));
    return reply;
  });
}

Reply Api::Check(const std::string& body) {
  return Guarded([&] {
    const Json json = ParseBody(body);
    CheckRequest request;
    std::string master;
    bool hasMaster = false;
    for (const auto& [key, value] : json.items()) {
      if (key == "master") {
        master = Text(value, key);
        hasMaster = true;
      } else if (key == "floating_pins") {
        request.hasFloatingPins = true;
        request.floatingPinsFile = "floating_pins";
        std::size_t line = 0;
        for (auto& cells : PinRows(value, key)) request.floatingPins.push_back(CheckTableRow{++line, std::move(cells)});
      } else if (key == "options") {
        request.options = Text(value, key);
      } else if (key == "variants") {
        if (!value.is_array()) throw Refusal{400, "'variants' must be an array of variants"};
        request.hasVariants = true;
        request.variantsFile = "variants";
        for (const Json& item : value) {
          const std::string where = "variants[" + std::to_string(request.variants.size()) + "]";
          Json variant = item;
          if (!variant.is_object()) throw Refusal{400, "'" + where + "' must be a JSON object"};
          for (const char* field : {"master", "program_name"})
            if (variant.contains(field)) throw Refusal{400, "unknown field '" + where + "." + field + "'"};
          // Checked as the compile request reads a variant, then handed over as a
          // line of a variants file; its table is always given inline here, never a
          // file of the server's.
          variant["master"] = "";
          ReadVariant(variant, where);
          variant.erase("master");
          variant["output"] = "-";
          request.variants.push_back(qelc::ParseCheckVariant(variant.dump(), request.variants.size() + 1));
        }
      } else {
        throw Refusal{400, "unknown field '" + key + "'"};
      }
    }
    if (!hasMaster) throw Refusal{400, "'master' is missing"};
    // One variant at a time: the check holds one compile slot.
    request.jobs = 1;
    Slot slot(m_Slots);
    OpenedMaster opened = m_Store.ReadBytes(master);
    RequireFound(opened);
    request.master = opened.path;
    const CheckReport report = CheckMasterText(opened.bytes, request);
    Reply reply;
    reply.body = qelc::FormatJson(report);
    return reply;
  });
}

Reply Api::Report(const std::string& body, bool diagnostics) {
  return Guarded([&] {
    const VariantRequest v = ReadVariant(ParseBody(body), std::string());
    Compiled c = RunInSlot(m_Slots, m_Store, v, true);
    if (c.report.empty()) return ErrorReply(422, "no compile ran, so there is nothing to report: " + c.failure);
    Reply reply;
    if (!diagnostics) {
      reply.body = std::move(c.report);
      return reply;
    }
    // The report's errors are the log's lines; the records say where in the master
    // and why. The report goes in as it was written, not parsed again: it may be
    // megabytes.
    while (!c.report.empty() && (c.report.back() == '\n' || c.report.back() == '\r')) c.report.pop_back();
    const Json records = DiagnosticsJson(c.diagnostics);
    const Json advice = c.advice;
    reply.body.reserve(c.report.size() + 64);
    reply.body.append("{\"report\":").append(c.report);
    std::string().swap(c.report);
    reply.body.append(",\"diagnostics\":").append(records.dump(-1, ' ', false, Json::error_handler_t::replace));
    reply.body.append(",\"advice\":").append(advice.dump(-1, ' ', false, Json::error_handler_t::replace));
    reply.body.append("}\n");
    return reply;
  });
}

Reply Api::Diff(const std::string& body) {
  return Guarded([&] {
    const Json json = ParseBody(body);
    for (const auto& [key, value] : json.items())
      if (key != "before" && key != "after") throw Refusal{400, "unknown field '" + key + "'"};
    if (!json.contains("before") || !json.contains("after")) throw Refusal{400, "'before' and 'after' are both needed"};
    const VariantRequest sides[2] = {ReadVariant(json["before"], "before"), ReadVariant(json["after"], "after")};
    Compiled compiled[2];
    for (int i = 0; i < 2; ++i) {
      // One slot at a time, so a diff never waits for a slot while it holds one.
      compiled[i] = RunInSlot(m_Slots, m_Store, sides[i], false);
    }
    Json out;
    out["differ"] = nullptr;
    out["diff"] = nullptr;
    if (compiled[0].hasProgram && compiled[1].hasProgram) {
      ScratchFolder scratch;
      if (scratch.Path().empty()) throw Refusal{500, "no scratch folder for the programs"};
      const std::string paths[2] = {scratch.Path() + "/before.zrf", scratch.Path() + "/after.zrf"};
      for (int i = 0; i < 2; ++i) {
        std::ofstream file(paths[i], std::ios::binary | std::ios::trunc);
        file.write(compiled[i].program.data(), static_cast<std::streamsize>(compiled[i].program.size()));
        file.close();
        if (!file) throw Refusal{500, "cannot write a program to compare"};
      }
      DiffOutcome outcome;
      if (DiffPrograms(paths[0], paths[1], DiffFormat::Json, outcome) != S_OK)
        throw Refusal{500, "cannot compare the programs: " + outcome.error};
      out["differ"] = outcome.differ;
      out["diff"] = Json::parse(outcome.text);
    }
    out["before"] = OutcomeJson(compiled[0]);
    out["after"] = OutcomeJson(compiled[1]);
    return JsonReply(200, out);
  });
}

}  // namespace qel::service
