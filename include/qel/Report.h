// Reports of a compile and comparisons of compiled programs.
//
// A session asked to record keeps what its passes decide while they decide it: which
// feature selected which phase, which tests became jumps and why, what became of each
// group test, which floating pins moved, where each variable's value came from. The
// report of its last compile is then written as text, JSON or a self-contained HTML
// page with the workflow drawn. None of these operations throws.
#pragma once

#include <iosfwd>
#include <string>

#include "qel/Export.h"
#include "qel/IQELCompiler4.h"
#include "qel/platform.h"

namespace qel {

enum class ReportFormat { Text, Json, Html };

// "text", "json" or "html".
QEL_API bool ParseReportFormat(const std::string& name, ReportFormat& format);
// From a file name: .json, .html (or .htm), anything else text.
QEL_API ReportFormat ReportFormatForPath(const std::string& path);

// From now on `compiler` records what its compiles decide; anything it had recorded is
// dropped. Call it before naming the master program, so that the feature selection is
// recorded too. E_INVALIDARG for an object that this library did not create.
QEL_API HRESULT StartRecording(IQELCompiler4& compiler);

// With `dryRun` set, a compile runs every pass and stamps the program but writes no
// file, and needs no output file name.
QEL_API HRESULT SetDryRun(IQELCompiler4& compiler, bool dryRun);

// Ends the recording of a variant that was never compiled because a call before the
// compile failed with `result` (a feature selection the master program cannot give,
// say): WriteReport then tells that failure, with the last error logged as the
// status, and the features as selected. S_FALSE, changing nothing, when a compile
// ran since recording started; E_FAIL when the session does not record.
QEL_API HRESULT RecordFailureBeforeCompile(IQELCompiler4& compiler, HRESULT result);

// The report of the last compile of a recording session. E_FAIL when the session does
// not record or has not compiled since it started recording.
QEL_API HRESULT WriteReport(IQELCompiler4& compiler, ReportFormat format, std::string& text);
// The same, written to `out` as it is made (a long report is never held whole);
// STG_E_WRITEFAULT when the stream fails.
QEL_API HRESULT WriteReport(IQELCompiler4& compiler, ReportFormat format, std::ostream& out);

enum class DiffFormat { Text, Json };

struct DiffOutcome {
  bool differ = false;
  std::string text;   // the differences in the asked format
  std::string error;  // why the comparison could not be made
};

// Compares two programs (compiled or masters) by what they mean to the tester: phases
// added, removed and changed (their nets as sets of connection lines), workflow cells
// added, removed and changed (matched by phase and position, not by number), variables
// and part numbers. S_OK when compared (see `differ`), else a failure with `error` set.
QEL_API HRESULT DiffPrograms(const std::string& oldPath, const std::string& newPath, DiffFormat format,
                     DiffOutcome& outcome);
// The same for programs given as their bytes (standard input, say); the names stand
// for them in `error`.
QEL_API HRESULT DiffProgramTexts(const std::string& oldName, const std::string& oldText, const std::string& newName,
                                 const std::string& newText, DiffFormat format, DiffOutcome& outcome);

}  // namespace qel
