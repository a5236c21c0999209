// The report operations of the public interface: recording on a session, and the
// report of its last compile in the asked format.
#include "qel/Report.h"

#include <exception>
#include <new>
#include <ostream>
#include <sstream>

#include "report/Writers.h"
#include "session/CQELCompilerBase.h"

namespace qel {

namespace {

// The operations on a compiler first cast the public interface to the session object behind it and
// answer E_INVALIDARG when that gives null. StartRecording puts a new Explanation on the session,
// the compile or RecordFailureBeforeCompile marks it as compiled, and WriteReport then reads it;
// asked any earlier, WriteReport answers E_FAIL.
CQELCompilerBase* Session(IQELCompiler4& compiler) { return dynamic_cast<CQELCompilerBase*>(&compiler); }

bool EndsWith(const std::string& text, const char* suffix) {
  const std::string tail(suffix);
  if (text.size() < tail.size()) return false;
  for (std::size_t i = 0; i < tail.size(); ++i) {
    // Only the text is folded to lower case, so the suffix must be given in lower case: "Out.JSON"
    // ends with ".json", but nothing ends with ".JSON".
    char c = text[text.size() - tail.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != tail[i]) return false;
  }
  return true;
}

}  // namespace

bool ParseReportFormat(const std::string& name, ReportFormat& format) {
  // The comma stores the format and then returns true; a name that matches nothing leaves the
  // caller's format as it was.
  if (name == "text") return format = ReportFormat::Text, true;
  if (name == "json") return format = ReportFormat::Json, true;
  if (name == "html") return format = ReportFormat::Html, true;
  return false;
}

ReportFormat ReportFormatForPath(const std::string& path) {
  if (EndsWith(path, ".json")) return ReportFormat::Json;
  if (EndsWith(path, ".html") || EndsWith(path, ".htm")) return ReportFormat::Html;
  return ReportFormat::Text;
}

HRESULT StartRecording(IQELCompiler4& compiler) {
  CQELCompilerBase* session = Session(compiler);
  if (!session) return E_INVALIDARG;
  try {
    // A second call replaces the earlier recording. The new one is made first, so when memory runs
    // out the session keeps what it had.
    session->m_Explain = std::make_unique<Explanation>();
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT RecordFailureBeforeCompile(IQELCompiler4& compiler, HRESULT result) {
  CQELCompilerBase* session = Session(compiler);
  if (!session) return E_INVALIDARG;
  if (!session->m_Explain) return E_FAIL;
  // A compile that ran has recorded its own end, and why it failed.
  if (session->m_Explain->Compiled()) return S_FALSE;
  try {
    session->m_Explain->CompileStarted();
    session->m_Explain->CompileEnded(result, std::string());
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT SetDryRun(IQELCompiler4& compiler, bool dryRun) {
  CQELCompilerBase* session = Session(compiler);
  if (!session) return E_INVALIDARG;
  session->m_Inputs.m_DryRun = dryRun;
  return S_OK;
}

HRESULT WriteReport(IQELCompiler4& compiler, ReportFormat format, std::string& text) {
  try {
    std::ostringstream out;
    // A string that cannot grow is memory running out, not a write fault: the stream
    // passes the allocation's failure on instead of only marking itself bad.
    out.exceptions(std::ios::badbit);
    const HRESULT hr = WriteReport(compiler, format, out);
    // On failure the caller's text stays untouched, whatever part of the report the stream already
    // took.
    if (hr == S_OK) text = out.str();
    return hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const std::exception&) {
    return E_FAIL;
  }
}

HRESULT WriteReport(IQELCompiler4& compiler, ReportFormat format, std::ostream& out) {
  CQELCompilerBase* session = Session(compiler);
  if (!session) return E_INVALIDARG;
  if (!session->m_Explain || !session->m_Explain->Compiled()) return E_FAIL;
  try {
    const Explanation& e = *session->m_Explain;
    std::string text;
    switch (format) {
      case ReportFormat::Text: report::WriteText(e, text); break;
      case ReportFormat::Json:
        // WriteJson goes on filling the same string after each piece, so it must be emptied here
        // or the bytes would go out twice. What remains after the last piece is written below the
        // switch; for HTML that rest is empty.
        report::WriteJson(e, text, [&out](std::string& written) {
          out.write(written.data(), static_cast<std::streamsize>(written.size()));
          written.clear();
        });
        break;
      case ReportFormat::Html: report::WriteHtml(e, out); break;
    }
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return out ? S_OK : STG_E_WRITEFAULT;
  } catch (const std::bad_alloc&) {
    // bad_alloc is itself a std::exception, so it must be caught first to keep its own result.
    return E_OUTOFMEMORY;
  } catch (const std::exception&) {
    return E_FAIL;
  }
}

}  // namespace qel
