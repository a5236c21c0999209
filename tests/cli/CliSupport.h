// Running the built qelc from the command-line tests: a fresh directory per test, the
// program run there through the shell, and what it printed and returned.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "TestSupport.h"

namespace clitest {

struct Outcome {
  int exit = -1;
  std::string out;
  std::string err;
};

inline std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// A fresh directory for one test, under the test program's temporary directory.
inline std::string Dir(const std::string& name) {
  std::filesystem::path dir = std::filesystem::path(qeltest::TempDir()) / "cli" / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string();
}

inline void Write(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Runs qelc with `args` (already quoted for the shell) in the directory `cwd`, with
// standard input from `input` (a file; /dev/null when empty). `limits` are shell
// commands run first in the same shell, such as "ulimit -f 64", which bind qelc alone.
inline Outcome Qelc(const std::string& args, const std::string& cwd, const std::string& input = "",
                    const std::string& limits = "") {
  const std::string out = cwd + "/.stdout";
  const std::string err = cwd + "/.stderr";
  const std::string command = "cd " + Quote(cwd) + " && " + (limits.empty() ? "" : limits + " && ") +
                              Quote(QELC_PATH) + " " + args + " >" + Quote(out) +
                              " 2>" + Quote(err) + " <" + (input.empty() ? std::string("/dev/null") : Quote(input));
  const int status = std::system(command.c_str());
  Outcome run;
  run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = qeltest::ReadFile(out);
  run.err = qeltest::ReadFile(err);
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return run;
}

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A master program of two phases: feature b selects P1, feature A selects P2.
inline const char* kMaster = R"(<?xml version="1.0" encoding="UTF-8"?>
<!-- placeholder for the header -->
<Editor audit="1">
	<Harness>
		<QELFeatureCodes>
			<QELFeature name="b"><![CDATA[
				P1
			]]></QELFeature>
			<QELFeature name="A"><![CDATA[
				P2
			]]></QELFeature>
			<QELFeature name="_X"><![CDATA[
			]]></QELFeature>
		</QELFeatureCodes>
		<Phases>
			<Phase name="P1" station="S1" bin="A">
				<GroupInfo inst="" sound="0" link=""><![CDATA[
				1,2,W1,x
				]]></GroupInfo>
			</Phase>
			<Phase name="P2" station="S1" bin="B">
				<GroupInfo inst="" sound="0" link=""><![CDATA[
				3,4,W2,x
				]]></GroupInfo>
			</Phase>
		</Phases>
		<PartNumbers>
		</PartNumbers>
	</Harness>
	<Variables>
		<Var name="$CTN" val="0"/>
	</Variables>
	<Workflow>
		<Test cell="1" phase="P1" opts="">
			<OnAbort next="3"/>
			<Flow next="2"/>
		</Test>
		<Test cell="2" phase="P2" opts="">
			<OnAbort next="3"/>
			<Flow next="3"/>
		</Test>
		<Label cell="3" opts=""/>
	</Workflow>
</Editor>
)";

}  // namespace clitest
