// Running out of memory anywhere in a compile is a clean failure. The whole of a
// small compile (load, selection, variables, floating pins, output name, compile) is
// run again and again with one allocation failing, the first, the second and so on up
// to the last one the compile makes, that one alone or it and every later one: each run
// must end with E_OUTOFMEMORY (and, while the log can still grow, an error line that
// says so), or absorb the failure and write exactly what a compile with memory to
// spare writes; a failed run leaves the earlier output as it was and nothing beside it.
//
// The allocations are counted by replacing the global operator new and delete of this
// test program; the XML library's allocations go through the engine's own allocator
// hook, which takes the odd sizes from the nothrow operator new and consults a probe
// of this test for the rest, so they are counted (and fail) too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <set>

#include "TestSupport.h"
#include "document/AllocationHook.h"
#include "document/DocumentSave.h"
#include "qel/Check.h"
#include "qel/ProgramStamp.h"
#include "qel/Report.h"
#include "qel/SharedMaster.h"
#include "qel/StringArray.h"
#include "session/CQELCompilerBase.h"

namespace {

// Only the thread that armed it is counted: nothing else in the process is disturbed.
struct Injection {
  bool armed = false;
  long count = 0;   // allocations since armed
  long failAt = 0;  // the allocation that fails (1 = the first); 0 for none
  bool lasting = false;  // every later allocation fails too, as when memory has run out
  bool failedInNothrow = false;
};
thread_local Injection t_Injection;

// Counts one allocation; whether it is the one (or one of those) to fail.
bool Fails(bool nothrow) noexcept {
  Injection& injection = t_Injection;
  if (injection.armed && injection.failAt > 0) {
    ++injection.count;
    if (injection.count == injection.failAt) injection.failedInNothrow = nothrow;
    if (injection.count == injection.failAt || (injection.lasting && injection.count > injection.failAt))
      return true;
  } else if (injection.armed) {
    ++injection.count;
  }
  return false;
}

void* Allocate(std::size_t size, bool nothrow) noexcept { return Fails(nothrow) ? nullptr : std::malloc(size ? size : 1); }

// The XML library's pages and big blocks come from mappings of the engine's own, not
// from operator new: they are counted (and fail) through the allocator's probe.
const bool g_ProbeInstalled = [] {
  qel::SetDocumentAllocationProbe([](std::size_t) { return !Fails(true); });
  return true;
}();

void* AllocateOrThrow(std::size_t size) {
  if (void* memory = Allocate(size, false)) return memory;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, true); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, true); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

namespace {

using qel::CQELCompilerBase;
using qel::StringArray;

namespace fs = std::filesystem;

struct CompileRun {
  HRESULT result = S_OK;      // of the first call that failed, or of the compile
  std::string call;           // the call that failed; empty when all succeeded
  std::string log;
  int32_t warnings = 0;       // the session's warning count
  std::string status;
  bool compiled = false;      // CompileEx succeeded (a later call may still fail)
  long allocations = 0;       // that the calls made
  bool failedInNothrow = false;
};

// The host's calls of one compile of the full master program (the catalogue read too), each with the armed
// injection; stops at the first that fails, as a host would.
CompileRun CompileWithFailure(const std::string& master, const std::string& output, long failAt, bool lasting) {
  CompileRun run;
  auto session = std::make_unique<CQELCompilerBase>();
  session->SetLogLevel(qel::LEVEL_ALL);
  StringArray codes = StringArray::List({"f_base", "F_OPT"});
  StringArray pins = StringArray::Table({{"PA", "W5", "ref1", "px"}, {"PU", "W5", "J1", "PX"}}, 1, 1);
  StringArray catalogue;
  std::string status = "untouched";
  std::string log;
  const std::vector<std::pair<const char*, std::function<HRESULT()>>> calls = {
      {"put_NoFeatureCodeAsError", [&] { return session->put_NoFeatureCodeAsError(VARIANT_FALSE); }},
      {"SetQELFileName", [&] { return session->SetQELFileName(master); }},
      {"GetFeatureList", [&] { return session->GetFeatureList(catalogue); }},
      {"SetFeatureList", [&] { return session->SetFeatureList(&codes); }},
      {"SetProgramVar", [&] { return session->SetProgramVar("$CTN", "host value"); }},
      {"SetProgramVar", [&] { return session->SetProgramVar("$PRT", "PN-100"); }},
      {"SetProgramVar", [&] { return session->SetProgramVar("$IF7", "seven"); }},
      {"SetFloatingPins", [&] { return session->SetFloatingPins(&pins); }},
      {"SetSaveFileName", [&] { return session->SetSaveFileName(output); }},
      {"CompileEx", [&] { return session->CompileEx(status, "as-"); }},
      {"get_Log", [&] { return session->get_Log(log); }},
  };
  t_Injection = Injection{};
  t_Injection.failAt = failAt;
  t_Injection.lasting = lasting;
  for (const auto& [name, call] : calls) {
    t_Injection.armed = true;
    HRESULT hr = call();
    t_Injection.armed = false;
    if (hr == S_OK && std::string(name) == "CompileEx") run.compiled = true;
    if (FAILED(hr)) {
      run.result = hr;
      run.call = name;
      break;
    }
  }
  run.allocations = t_Injection.count;
  run.failedInNothrow = t_Injection.failAt != 0 && t_Injection.count >= t_Injection.failAt &&
                        t_Injection.failedInNothrow;
  run.log = session->LogText();
  run.warnings = session->WarningCount();
  run.status = status;
  return run;
}

// The log holds whole entries only: each ends with its line break, no prefix stands
// anywhere but at the start of a line, and every warning counted has its line.
std::string TornLogEntry(const std::string& log, int32_t warnings) {
  if (!log.empty() && log.compare(log.size() - 2, 2, "\r\n") != 0) return "the log ends inside an entry";
  int32_t warningLines = 0;
  for (std::size_t start = 0; start < log.size();) {
    const std::size_t end = log.find("\r\n", start);
    const std::string line = log.substr(start, end - start);
    for (const char* prefix : {"**ERROR:  ", "WARNING:  ", "INFO   :  "})
      if (line.find(prefix, 1) != std::string::npos) return "a torn entry: " + line;
    warningLines += line.rfind("WARNING:  ", 0) == 0 ? 1 : 0;
    start = end + 2;
  }
  if (warningLines != warnings) return "warnings counted without their line";
  return std::string();
}

long ErrorLines(const std::string& log) {
  long lines = 0;
  for (std::size_t at = log.find("**ERROR:  "); at != std::string::npos; at = log.find("**ERROR:  ", at + 1)) ++lines;
  return lines;
}

std::set<std::string> Listing(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

TEST(AllocationFailure, EveryAllocationOfAWholeCompileMayFail) {
  const std::string master =
      qeltest::WriteTempFile("oom/full-master.qel", qeltest::ReadFile(std::string(QEL_TEST_DATA_DIR) + "/full-master.qel"));
  const std::string outDir = qeltest::TempDir() + "/oom/out";
  fs::create_directories(outDir);
  const std::string output = outDir + "/out.zrf";
  const std::string earlier = "<!-- the earlier output -->\n<Editor/>\n";

  qeltest::WriteTempFile("oom/out/out.zrf", earlier);
  const CompileRun reference = CompileWithFailure(master, output, 0, false);
  ASSERT_EQ(reference.result, S_OK) << reference.call << "\n" << reference.log;
  const std::string expected = qeltest::ReadFile(output);
  ASSERT_NE(expected, earlier);
  ASSERT_GT(reference.allocations, 100);

  struct Mode {
    const char* name;
    bool lasting;
  };
  for (const Mode mode : {Mode{"only the allocation", false}, Mode{"every allocation from", true}}) {
    long failedRuns = 0, inDocument = 0;
    for (long n = 1; n <= reference.allocations; ++n) {
      qeltest::WriteTempFile("oom/out/out.zrf", earlier);
      const CompileRun run = CompileWithFailure(master, output, n, mode.lasting);
      const std::string where =
          std::string(mode.name) + " " + std::to_string(n) + " of " + std::to_string(reference.allocations) + " fails";
      if (run.call.empty()) {
        // The failure was absorbed: the output is the one of the compile that had memory.
        ASSERT_EQ(run.status, reference.status) << where;
        ASSERT_EQ(qeltest::ReadFile(output), expected) << where << "\n" << run.log;
      } else {
        ++failedRuns;
        inDocument += run.failedInNothrow ? 1 : 0;
        ASSERT_EQ(run.result, E_OUTOFMEMORY) << where << ": " << run.call << "\n" << run.log;
        // Once memory has run out for good the log cannot grow either; the result
        // code still says what happened.
        if (!mode.lasting) {
          ASSERT_NE(run.log.find("failed: out of memory (result 0x8007000E)"), std::string::npos)
              << where << ": " << run.call << "\n" << run.log;
        }
        // That line is the only error: no refusal of a step that merely found no
        // memory stands before it (and when memory stays short, there may be none).
        if (mode.lasting) {
          ASSERT_LE(ErrorLines(run.log), 1) << where << ": " << run.call << "\n" << run.log;
        } else {
          ASSERT_EQ(ErrorLines(run.log), 1) << where << ": " << run.call << "\n" << run.log;
        }
        // Running out of memory while parsing is no parse error.
        ASSERT_EQ(run.log.find("XML parse error"), std::string::npos) << where << "\n" << run.log;
        // Nothing written, unless the compile was done before memory ran out.
        ASSERT_EQ(run.status, run.compiled ? reference.status : "untouched") << where;
        ASSERT_EQ(qeltest::ReadFile(output), run.compiled ? expected : earlier)
            << where << ": " << run.call << "\n" << run.log;
      }
      ASSERT_EQ(Listing(outDir), std::set<std::string>{"out.zrf"}) << where << "\n" << run.log;
      ASSERT_EQ(TornLogEntry(run.log, run.warnings), "") << where << "\n" << run.log;
    }
    // The failures fell everywhere: in the engine's own allocations and in the XML
    // library's (so the allocator hook is in place and heard).
    EXPECT_GT(failedRuns, reference.allocations / 2) << mode.name;
    EXPECT_GT(inDocument, 0) << mode.name;
  }
  RecordProperty("allocations", static_cast<int>(reference.allocations));
}

// A save larger than one block goes through the writer thread, whose blocks and
// thread are allocated as the file grows. Running out of memory there is either
// absorbed (the blocks are then written on the caller's thread, and the file is the
// same) or ends the save with nothing left behind.
TEST(AllocationFailure, EveryAllocationOfALargeSaveMayFail) {
  const std::string outDir = qeltest::TempDir() + "/oom-save";
  fs::remove_all(outDir);
  fs::create_directories(outDir);
  const std::string output = outDir + "/out.zrf";
  std::string data(3u << 20, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 1021);

  struct Outcome {
    bool outOfMemory = false;
    HRESULT result = E_FAIL;
    bool onAThread = false;
    long allocations = 0;
  };
  auto save = [&](long failAt, bool lasting) {
    Outcome outcome;
    t_Injection = Injection{};
    t_Injection.failAt = failAt;
    t_Injection.lasting = lasting;
    t_Injection.armed = true;
    try {
      qel::AtomicFile file;
      if (file.Open(output) == S_OK) {
        for (std::size_t at = 0; at < data.size(); at += 100000)
          file.Write(data.data() + at, std::min<std::size_t>(100000, data.size() - at));
        outcome.result = file.Commit();
        outcome.onAThread = file.WroteOnAThread();
      }
    } catch (const std::bad_alloc&) {
      outcome.outOfMemory = true;
    }
    t_Injection.armed = false;
    outcome.allocations = t_Injection.count;
    return outcome;
  };

  const std::string earlier = "the earlier output";
  qeltest::WriteTempFile("oom-save/out.zrf", earlier);
  const Outcome reference = save(0, false);
  ASSERT_EQ(reference.result, S_OK);
  ASSERT_TRUE(reference.onAThread);
  ASSERT_TRUE(qeltest::ReadFile(output) == data);

  for (const bool lasting : {false, true}) {
    long absorbedWithoutAThread = 0;
    for (long n = 1; n <= reference.allocations; ++n) {
      qeltest::WriteTempFile("oom-save/out.zrf", earlier);
      const Outcome run = save(n, lasting);
      const std::string where = std::string(lasting ? "every allocation from " : "only the allocation ") +
                                std::to_string(n) + " of " + std::to_string(reference.allocations) + " fails";
      if (run.outOfMemory) {
        ASSERT_EQ(qeltest::ReadFile(output), earlier) << where;
      } else {
        ASSERT_EQ(run.result, S_OK) << where;
        ASSERT_TRUE(qeltest::ReadFile(output) == data) << where;
        absorbedWithoutAThread += run.onAThread ? 0 : 1;
      }
      ASSERT_EQ(Listing(outDir), std::set<std::string>{"out.zrf"}) << where;
    }
    // Some failure fell on the thread or its blocks, and the file was written all the
    // same (once memory is gone for good, naming the file fails later anyway).
    if (!lasting) {
      EXPECT_GT(absorbedWithoutAThread, 0);
    }
  }
}

// The road of `qelc batch`: the master parsed once, each variant's session given a
// copy, the program kept in memory. Wherever an allocation fails, the variant ends
// with E_OUTOFMEMORY or comes out as with memory to spare: a copy that the XML
// library left incomplete must not pass for the master, where a pass would refuse
// it ("Failed to parse phase lists").
TEST(AllocationFailure, EveryAllocationOfASharedMasterCompileMayFail) {
  const std::string master = qeltest::WriteTempFile(
      "oom/shared-master.qel", qeltest::ReadFile(std::string(QEL_TEST_DATA_DIR) + "/full-master.qel"));
  const std::shared_ptr<const qel::SharedMaster> shared = qel::SharedMaster::Load(master);
  ASSERT_TRUE(shared && shared->Loaded());
  struct Run {
    HRESULT result = S_OK;
    std::string program, log;
    long allocations = 0;
  };
  auto compile = [&](long failAt, bool lasting) {
    Run run;
    auto session = std::make_unique<CQELCompilerBase>();
    session->SetLogLevel(qel::LEVEL_ALL);
    StringArray codes = StringArray::List({"f_base", "F_OPT"});
    std::string status;
    t_Injection = Injection{};
    t_Injection.failAt = failAt;
    t_Injection.lasting = lasting;
    t_Injection.armed = true;
    run.result = qel::LoadSharedMaster(*session, *shared);
    if (run.result == S_OK) run.result = session->SetFeatureList(&codes);
    if (run.result == S_OK) run.result = qel::CompileToMemory(*session, status, "as-", run.program);
    t_Injection.armed = false;
    run.allocations = t_Injection.count;
    run.log = session->LogText();
    return run;
  };
  const Run reference = compile(0, false);
  ASSERT_EQ(reference.result, S_OK) << reference.log;
  ASSERT_GT(reference.allocations, 100);
  for (const bool lasting : {false, true}) {
    for (long n = 1; n <= reference.allocations; ++n) {
      const Run run = compile(n, lasting);
      const std::string where = std::string(lasting ? "every allocation from " : "only the allocation ") +
                                std::to_string(n) + " of " + std::to_string(reference.allocations) + " fails";
      if (run.result == S_OK) {
        ASSERT_TRUE(run.program == reference.program) << where;
        continue;
      }
      ASSERT_EQ(run.result, E_OUTOFMEMORY) << where << "\n" << run.log;
      ASSERT_EQ(run.log.find("Failed to"), std::string::npos) << where << "\n" << run.log;
      if (!lasting) {
        ASSERT_EQ(ErrorLines(run.log), 1) << where << "\n" << run.log;
      }
    }
  }
}

// qelc check: wherever an allocation fails, the check gives what it gives with memory
// to spare, or says that it ran out of memory (the whole check, or the variant that
// did); a finding that memory ran out is never passed off as a fault of the master
// (not well-formed, a missing part, a phase that is not there). Every few allocations
// of a long check are tried.
TEST(AllocationFailure, AnAllocationThatFailsInACheckIsReportedAsOutOfMemory) {
  const std::string text = qeltest::ReadFile(std::string(QEL_TEST_DATA_DIR) + "/full-master.qel");
  qel::CheckRequest request;
  request.master = "full-master.qel";
  request.jobs = 1;  // the variant is compiled on this thread, where failures are injected
  request.hasVariants = true;
  qel::CheckVariant variant;
  variant.line = 1;
  variant.features = {"f_base", "F_OPT"};
  request.variants.push_back(variant);
  auto check = [&](long failAt, bool lasting, bool& threw, long& allocations) {
    qel::CheckReport report;
    t_Injection = Injection{};
    t_Injection.failAt = failAt;
    t_Injection.lasting = lasting;
    t_Injection.armed = true;
    threw = false;
    try {
      report = qel::CheckMasterText(text, request);
    } catch (const std::bad_alloc&) {
      threw = true;  // not even the finding could be made: the command line says so
    }
    t_Injection.armed = false;
    allocations = t_Injection.count;
    return report;
  };
  auto key = [](const qel::Diagnostic& d) {
    return d.file + ":" + std::to_string(d.line) + ":" + std::to_string(d.column) + " " + d.code + " " + d.message;
  };
  bool threw = false;
  long allocations = 0;
  const qel::CheckReport reference = check(0, false, threw, allocations);
  std::set<std::string> expected;
  for (const qel::Diagnostic& d : reference.diagnostics) expected.insert(key(d));
  ASSERT_GT(allocations, 100);
  const long step = std::max(1L, allocations / 1500);
  long outOfMemory = 0;
  for (const bool lasting : {false, true}) {
    for (long n = 1; n <= allocations; n += step) {
      long made = 0;
      bool failed = false;
      const qel::CheckReport report = check(n, lasting, failed, made);
      if (failed) continue;
      const std::string where = std::string(lasting ? "every allocation from " : "only the allocation ") +
                                std::to_string(n) + " of " + std::to_string(allocations) + " fails";
      bool said = false;
      for (const qel::Diagnostic& d : report.diagnostics) {
        const bool memory = d.code == "out-of-memory" || d.message.find("out of memory") != std::string::npos;
        said = said || memory;
        ASSERT_TRUE(memory || expected.count(key(d))) << where << ": " << key(d);
      }
      if (said) {
        ++outOfMemory;
      } else {
        ASSERT_EQ(report.diagnostics.size(), reference.diagnostics.size()) << where;
      }
    }
  }
  EXPECT_GT(outOfMemory, 0) << "no failure was reported as out of memory";
}

// A report of a recorded compile: written whole, or E_OUTOFMEMORY.
TEST(AllocationFailure, EveryAllocationOfAReportMayFail) {
  const std::string master = qeltest::WriteTempFile(
      "oom/report-master.qel", qeltest::ReadFile(std::string(QEL_TEST_DATA_DIR) + "/full-master.qel"));
  CQELCompilerBase session;
  ASSERT_EQ(qel::StartRecording(session), S_OK);
  ASSERT_EQ(qel::SetDryRun(session, true), S_OK);
  ASSERT_EQ(session.SetQELFileName(master), S_OK);
  StringArray codes = StringArray::List({"f_base", "F_OPT"});
  ASSERT_EQ(session.SetFeatureList(&codes), S_OK);
  std::string status;
  ASSERT_EQ(session.CompileEx(status, "as-"), S_OK) << session.LogText();
  for (const qel::ReportFormat format : {qel::ReportFormat::Text, qel::ReportFormat::Json, qel::ReportFormat::Html}) {
    std::string expected;
    t_Injection = Injection{};
    t_Injection.armed = true;
    ASSERT_EQ(qel::WriteReport(session, format, expected), S_OK);
    t_Injection.armed = false;
    const long allocations = t_Injection.count;
    for (long n = 1; n <= allocations; ++n) {
      std::string text;
      t_Injection = Injection{};
      t_Injection.failAt = n;
      t_Injection.armed = true;
      const HRESULT hr = qel::WriteReport(session, format, text);
      t_Injection.armed = false;
      if (hr == S_OK) {
        ASSERT_TRUE(text == expected) << n;
      } else {
        ASSERT_EQ(hr, E_OUTOFMEMORY) << n;
      }
    }
  }
}

// Comparing two programs and reading a program's stamp: the same answer as with memory
// to spare, or E_OUTOFMEMORY; never a program that "cannot be read" or a stamp that
// does not match because memory ran out.
TEST(AllocationFailure, EveryAllocationOfADiffAndOfAStampReadMayFail) {
  const std::string master = qeltest::WriteTempFile(
      "oom/diff-master.qel", qeltest::ReadFile(std::string(QEL_TEST_DATA_DIR) + "/full-master.qel"));
  const std::string program = std::string(QEL_TEST_DATA_DIR) + "/full-master.expected.zrf";
  struct Step {
    const char* name;
    std::function<HRESULT(std::string&)> run;  // gives the result and what it found
  };
  const Step steps[] = {
      {"diff", [&](std::string& found) {
         qel::DiffOutcome outcome;
         const HRESULT hr = qel::DiffPrograms(master, program, qel::DiffFormat::Json, outcome);
         found = outcome.text;
         return hr;
       }},
      {"stamp", [&](std::string& found) {
         qel::ProgramStamp stamp;
         std::string error;
         const HRESULT hr = qel::ReadProgramStamp(program, stamp, error);
         found = stamp.stored + " " + std::to_string(stamp.computed);
         return hr;
       }},
  };
  for (const Step& step : steps) {
    std::string expected;
    t_Injection = Injection{};
    t_Injection.armed = true;
    ASSERT_EQ(step.run(expected), S_OK) << step.name;
    t_Injection.armed = false;
    const long allocations = t_Injection.count;
    ASSERT_GT(allocations, 10) << step.name;
    for (const bool lasting : {false, true}) {
      for (long n = 1; n <= allocations; ++n) {
        std::string found;
        HRESULT hr = S_OK;
        t_Injection = Injection{};
        t_Injection.failAt = n;
        t_Injection.lasting = lasting;
        t_Injection.armed = true;
        try {
          hr = step.run(found);
        } catch (const std::bad_alloc&) {
          hr = E_OUTOFMEMORY;  // not even the error text could be made
        }
        t_Injection.armed = false;
        if (hr == S_OK) {
          ASSERT_TRUE(found == expected) << step.name << ": allocation " << n;
        } else {
          ASSERT_EQ(hr, E_OUTOFMEMORY) << step.name << ": allocation " << n << (lasting ? " and later" : "");
        }
      }
    }
  }
}

}  // namespace
