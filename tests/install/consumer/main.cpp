// Drives the installed library through its public header only and checks the
// answers that need no master program.
#include <cstdio>
#include <string>

#include <qel/IQELCompiler4.h>
#include <qel/Version.h>

namespace {

int failures = 0;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "FAILED: %s\n", what);
    ++failures;
  }
}

}  // namespace

int main() {
  std::unique_ptr<qel::IQELCompiler4> compiler = qel::CreateQELCompiler();
  Check(compiler != nullptr, "CreateQELCompiler gives a session");
  if (!compiler) return 1;

  Check(compiler->put_LogLevel(qel::LEVEL_ALL) == S_OK, "put_LogLevel");
  qel::QELLOGLEVEL level = qel::LEVEL_ERROR;
  Check(compiler->get_LogLevel(&level) == S_OK && level == qel::LEVEL_ALL, "get_LogLevel reads it back");

  // A missing master program: the refusal comes back as a code and a log line.
  Check(compiler->SetQELFileName("/nonexistent/dir/master.qel") == STG_E_FILENOTFOUND,
        "a missing master program is refused with STG_E_FILENOTFOUND");
  std::string status = "untouched";
  Check(compiler->Compile(status) == STG_E_FILENOTFOUND && status == "untouched",
        "a compile without a master program fails and leaves the status alone");
  Check(compiler->SetFeatureKitList(nullptr) == E_INVALIDARG, "no kit array is E_INVALIDARG");
  Check(compiler->SetFeatureList(nullptr) == E_FAIL, "selecting features without a master program fails");

  std::string log;
  Check(compiler->get_Log(log) == S_OK && log.find("QEL Source file not found") != std::string::npos,
        "the log holds the refusal");
  Check(compiler->ClearLog() == S_OK && compiler->get_Log(log) == S_OK && log.empty(), "ClearLog empties it");

  // A compile writes the version of the header this host was built with.
  Check(std::string(qel::kVersionText) == std::to_string(QEL_VERSION_MAJOR) + "." +
                                              std::to_string(QEL_VERSION_MINOR) + "." +
                                              std::to_string(QEL_VERSION_BUILD) + "." +
                                              std::to_string(QEL_VERSION_REVISION),
        "the version text matches its numbers");

  if (failures == 0) std::printf("consumer: the installed interface (version %s) answers as expected\n", qel::kVersionText);
  return failures == 0 ? 0 : 1;
}
