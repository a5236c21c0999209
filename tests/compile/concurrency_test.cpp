// Sessions share nothing that a compile changes: compiles of different master
// programs on several threads at once give exactly the outputs and logs that the same
// compiles give one after the other. (The part registry and the session that fixture
// loading logs into belong to each session; the module version is created once.)
// So do the compiles of one qel::Master, which share its parse and copy it.
// Run under ThreadSanitizer by scripts/ci-extra.sh.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "qel/qel.h"
#include "session/CQELCompilerBase.h"

using namespace qel;

namespace {

// One compile as data: Jobs() lists four of them, RunJob() plays each through a fresh session, and
// the test compares the Outcomes. The name is also the job's directory under the temporary
// directory, so two jobs with one name would write over each other's files while their threads
// run.
struct Job {
  std::string name;
  std::string master;  // the master program's text
  std::vector<std::string> codes;  // empty: every code of the catalogue
  std::vector<std::string> kits;
  std::vector<std::vector<std::string>> floatingPins;
  std::vector<std::pair<std::string, std::string>> variables;
  std::string options;
  bool warningsAsErrors = false;
};

// What a compile leaves behind for comparison. The output holds the bytes of the written file and
// stays empty when there is none.
struct Outcome {
  HRESULT result = E_FAIL;
  std::string status, log, output;
  bool operator==(const Outcome& o) const {
    return result == o.result && status == o.status && log == o.log && output == o.output;
  }
};

// A program large enough that compiles on different threads overlap: phases with
// nets, phase groups, a fixture with spare pins, and a workflow that tests them all.
std::string LargerProgram(int phases) {
  std::string features, phaseText, workflow;
  std::string list;
  for (int p = 0; p < phases; ++p) {
    const std::string name = "P" + std::to_string(p);
    // Collects the phase names, one to a line, as the body of the ALL feature, so selecting that
    // one code covers every phase.
    list += name + "\n";
    phaseText += "\n\t\t\t<Phase name=\"" + name + "\" station=\"S" + std::to_string(p % 3) + "\" bin=\"B" +
                 std::to_string(p % 7) + "\"" + (p % 10 < 3 ? " group=\"G" + std::to_string(p / 10) + "\"" : "") +
                 ">\n\t\t\t\t<GroupInfo inst=\"\" sound=\"0\" link=\"\"><![CDATA[";
    // The first number stays within 1 to 60 and the second within 100 to 399, and neither repeats
    // inside a phase. For p = 2, c = 19 the line is "60,171,W19-2,x".
    for (int c = 0; c < 20; ++c) {
      int a = 1 + (p * 20 + c) % 60, b = 100 + (p * 7 + c * 3) % 300;
      phaseText += "\n\t\t\t\t" + std::to_string(a) + "," + std::to_string(b) + ",W" + std::to_string(c) + "-" +
                   std::to_string(p) + ",x";
    }
    phaseText += "\n\t\t\t\t]]></GroupInfo>\n\t\t\t</Phase>";
  }
  features = "\n\t\t\t<QELFeature name=\"ALL\"><![CDATA[" + list + "]]></QELFeature>"
             "\n\t\t\t<QELFeature name=\"NONE\"/>";
  std::string pins;
  // The nets use numbers up to 60 and then from 100, so 61 to 64 occur in none of them; the larger
  // job's floating pins name P64 and P63.
  for (int i = 1; i <= 64; ++i) pins += std::to_string(i) + ",P" + std::to_string(i) + " ";
  // One counter numbers tests, decisions and the closing label, so the cells run on without a gap:
  // 1500 phases give 1500 tests, 60 decisions and the label, 1561 cells.
  int cell = 0;
  for (int p = 0; p < phases; ++p) {
    const std::string n = std::to_string(++cell);
    // Each full ten of phases opens with a test of its group, which holds the first three phases
    // of that ten: p = 10 tests G1, that is P10, P11 and P12. An incomplete last ten gets a plain
    // phase test instead; with 45 phases, p = 40 fails 4 < 4.
    if (p % 10 == 0 && p / 10 < phases / 10)
      workflow += "\n\t\t<Test cell=\"" + n + "\" group=\"G" + std::to_string(p / 10) + "\"><OnAbort next=\"1\"/>" +
                  (p % 20 == 0 ? "<Short opts=\"e\"/>" : "") + "</Test>";
    else
      workflow += "\n\t\t<Test cell=\"" + n + "\" phase=\"P" + std::to_string(p) + "\"><OnAbort next=\"" +
                  std::to_string(cell > 1 ? cell - 1 : 1) + "\"/></Test>";
    // The decision names the phase after p, which must exist: the last one names P1476 of 1500, or
    // P26 of 40.
    if (p % 25 == 0)
      workflow += "\n\t\t<QELDecide cell=\"" + std::to_string(++cell) + "\" name=\"P" + std::to_string(p + 1) +
                  "\"><Branch opts=\"F\" next=\"1\"/></QELDecide>";
  }
  workflow += "\n\t\t<Label cell=\"" + std::to_string(++cell) + "\"/>";
  return "<?xml version=\"1.0\"?>\n<!-- header -->\n<Editor audit=\"1\">\n\t<Harness>\n\t\t<QELFeatureCodes>" +
         features + "\n\t\t</QELFeatureCodes>\n\t\t<Phases>" + phaseText +
         "\n\t\t</Phases>\n\t\t<Fixtures>\n\t\t\t<Fixture name=\"J1\" altname=\"REF\"><![CDATA[" + pins +
         "]]></Fixture>\n\t\t</Fixtures>\n\t\t<PartNumbers/>\n\t</Harness>\n\t<Variables>\n\t\t<Var name=\"$CTN\" "
         "val=\"1\"/>\n\t</Variables>\n\t<Workflow>" +
         workflow + "\n\t</Workflow>\n</Editor>\n";
}

std::vector<Job> Jobs() {
  std::vector<Job> jobs;
  Job example;
  example.name = "example";
  example.master = qeltest::ReadFile(std::string(QEL_SOURCE_DIR) + "/examples/harness.qel");
  example.codes = {"BASE", "LHD", "KIT-MIRROR"};
  example.kits = {"KIT-MIRROR"};
  example.floatingPins = {{"Continuity", "W5", "J1", "PX"}, {"Left Hand Speaker", "W12", "X-101", "PY"}};
  example.variables = {{"$CTN", "4711"}, {"$PRT", "DH-200-013"}, {"$REV", "C"}};
  example.options = "as-";
  jobs.push_back(example);

  Job full;
  full.name = "full";
  full.master = qeltest::ReadFile(std::string(QEL_TEST_DATA_DIR) + "/full-master.qel");
  // With no codes given, RunJob() selects the whole catalogue.
  full.options = "s-";
  jobs.push_back(full);

  Job larger;
  larger.name = "larger";
  larger.master = LargerProgram(1500);
  larger.codes = {"ALL"};
  // REF is the altname of J1, so the first two rows reach the same fixture by different names.
  // NOPIN is not among its pins, yet the test expects this job to succeed.
  larger.floatingPins = {{"P1", "W1", "REF", "P64"}, {"P2", "W3", "J1", "P63"}, {"P9", "W0", "J1", "NOPIN"}};
  larger.variables = {{"$PRT", "PN-1"}, {"$IF7", "seven"}};
  larger.options = "as-";
  jobs.push_back(larger);

  Job refused;  // a missing code and a fixture that is not there fail with warnings as errors
  // The test chooses the expected E_FAIL and empty output by this name, so both places must change
  // together.
  refused.name = "refused";
  refused.master = LargerProgram(40);
  refused.codes = {"ALL", "MISSING"};
  refused.floatingPins = {{"P1", "W1", "NOFIXTURE", "P1"}};
  refused.warningsAsErrors = true;
  jobs.push_back(refused);
  return jobs;
}

Outcome RunJob(const Job& job) {
  Outcome o;
  const std::string master = qeltest::WriteTempFile("concurrency/" + job.name + "/master.qel", job.master);
  const std::string output = qeltest::TempDir() + "/concurrency/" + job.name + "/out.zrf";
  std::remove(output.c_str());
  CQELCompilerBase s;
  s.put_LogLevel(LEVEL_DEBUG);
  s.put_WarningsAsErrors(job.warningsAsErrors ? VARIANT_TRUE : VARIANT_FALSE);
  s.SetQELFileName(master);
  StringArray catalogue;
  s.GetFeatureList(catalogue);
  StringArray kits = StringArray::List(job.kits);
  if (!job.kits.empty()) s.SetFeatureKitList(&kits);
  StringArray codes = job.codes.empty() ? catalogue : StringArray::List(job.codes);
  s.SetFeatureList(&codes);
  for (const auto& v : job.variables) s.SetProgramVar(v.first, v.second);
  StringArray pins = StringArray::Table(job.floatingPins);
  if (!job.floatingPins.empty()) s.SetFloatingPins(&pins);
  s.SetSaveFileName(output);
  o.status = "unchanged";
  o.result = s.CompileEx(o.status, job.options);
  o.log = s.LogText();
  if (qeltest::FileExists(output)) o.output = qeltest::ReadFile(output);
  return o;
}

TEST(Concurrency, SessionsOnSeveralThreadsCompileAsTheyDoOneAfterTheOther) {
  const std::vector<Job> jobs = Jobs();
  const int rounds = 4;

  // The threads first: the first compiles of the process (and the first use of
  // anything created on first use) happen at the same moment.
  std::vector<std::vector<Outcome>> concurrent(jobs.size());
  // Holds every thread back until all have started, so that the first compiles overlap.
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    // j is captured by value because the loop goes on changing it; the rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, j] {
      ++ready;
      while (ready.load() < static_cast<int>(jobs.size())) std::this_thread::yield();
      // Each thread appends only to its own element, and the outer vector is sized beforehand, so
      // no lock is needed.
      for (int r = 0; r < rounds; ++r) concurrent[j].push_back(RunJob(jobs[j]));
    });
  }
  // The runs below reuse the same directories and read the collected outcomes, so every thread
  // must have ended first.
  for (std::thread& t : threads) t.join();

  for (std::size_t j = 0; j < jobs.size(); ++j) {
    const Outcome alone = RunJob(jobs[j]);
    if (jobs[j].name == "refused") {
      EXPECT_EQ(alone.result, E_FAIL) << alone.log;
      EXPECT_TRUE(alone.output.empty());
    } else {
      EXPECT_EQ(alone.result, S_OK) << jobs[j].name << "\n" << alone.log;
      EXPECT_FALSE(alone.output.empty());
    }
    for (int r = 0; r < rounds; ++r) {
      const Outcome& together = concurrent[j][r];
      EXPECT_EQ(together.result, alone.result) << jobs[j].name << " round " << r;
      EXPECT_EQ(together.status, alone.status) << jobs[j].name << " round " << r;
      EXPECT_EQ(together.log, alone.log) << jobs[j].name << " round " << r;
      // Compared as a bool so that a mismatch does not print two whole outputs.
      EXPECT_TRUE(together.output == alone.output) << jobs[j].name << " round " << r << ": outputs differ";
    }
  }
}

// One master read once, its variants compiled from several threads at once through
// the interface of values: every compile works on its own copy of the shared parse,
// and a strict one also checks the text the master was read from.
struct ValueOutcome {
  std::error_code code;
  std::string status, log, diagnostics, program;
  bool operator==(const ValueOutcome& o) const {
    return code == o.code && status == o.status && log == o.log && diagnostics == o.diagnostics &&
           program == o.program;
  }
};

ValueOutcome CompileValue(const qel::Master& master, const qel::Variant& v) {
  ValueOutcome o;
  const qel::Result r = master.CompileToMemory(v, o.program);
  o.code = r.code;
  o.status = r.status;
  o.log = r.log;
  for (const qel::Diagnostic& d : r.diagnostics)
    o.diagnostics += std::string(qel::SeverityName(d.severity)) + " " + d.code + " " + d.file + ":" +
                     std::to_string(d.line) + " " + d.message + "\n";
  return o;
}

TEST(Concurrency, OneMasterCompilesItsVariantsOnSeveralThreadsAsOneByOne) {
  qel::Master master;
  ASSERT_TRUE(master.LoadBytes("larger.qel", LargerProgram(600)).ok());
  std::vector<qel::Variant> variants(5);
  variants[0].features = {"ALL"};
  variants[0].variables = {{"$CTN", "4711"}, {"$PRT", "PN-1"}};
  variants[1].features = {"ALL", "MISSING"};  // a warning, and the compile goes on
  variants[2] = variants[0];
  variants[2].floating_pins = {{"P1", "W1", "REF", "P64"}, {"P2", "W3", "J1", "P63"}};
  variants[2].options = "as-";
  variants[3] = variants[2];
  variants[3].floating_pins.push_back({"P9", "W0", "NOFIXTURE", "P1"});
  variants[3].strict = true;  // fails on the row it would pass over
  variants[4] = variants[2];
  variants[4].strict = true;
  std::vector<ValueOutcome> alone;
  for (const qel::Variant& v : variants) alone.push_back(CompileValue(master, v));
  EXPECT_FALSE(alone[1].diagnostics.empty());
  EXPECT_TRUE(alone[3].code && !alone[3].diagnostics.empty());
  for (std::size_t i : {0, 1, 2, 4}) EXPECT_TRUE(!alone[i].code && !alone[i].program.empty()) << alone[i].log;

  constexpr std::size_t kThreads = 8;
  constexpr int kRounds = 2;
  std::vector<std::vector<ValueOutcome>> together(kThreads);
  std::atomic<std::size_t> ready{0};
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int r = 0; r < kRounds; ++r) together[t].push_back(CompileValue(master, variants[(t + r) % variants.size()]));
    });
  }
  for (std::thread& t : threads) t.join();
  for (std::size_t t = 0; t < kThreads; ++t)
    for (int r = 0; r < kRounds; ++r)
      EXPECT_TRUE(together[t][r] == alone[(t + r) % variants.size()]) << "thread " << t << " round " << r;
}

}  // namespace
