// Naming and loading the master program. A program comes from its file, from another
// session's parse (AdoptDocument) or not at all (RefuseDocument); each way logs the
// same lines and leaves the session in the same state as the others.
#include <filesystem>

#include "document/ProgramDocument.h"
#include "session/CQELCompilerBase.h"
#include "session/Guard.h"

namespace qel {

namespace {

const char* const kNotFound = "QEL Source file not found";

}  // namespace

HRESULT CQELCompilerBase::SetQELFileName(const std::string& sQELFileName) {
  return LoadNamed(sQELFileName, ProgramDocument::Keep::kParse);
}

HRESULT CQELCompilerBase::LoadForCopies(const std::string& path) {
  return LoadNamed(path, ProgramDocument::Keep::kTextForCopies);
}

HRESULT CQELCompilerBase::LoadNamed(const std::string& sQELFileName, ProgramDocument::Keep keep) {
  return Guard("SetQELFileName", [&]() -> HRESULT {
    LogMessage(LEVEL_ALL, std::string("QEL Compiler Version: ") + kCompilerVersionText);
    if (sQELFileName.find('\0') != std::string::npos) {
      // The file system would take the name only up to the NUL: another file.
      m_Inputs.m_QELFileName.clear();
      return LogError(Finding("bad-file-name", "QEL Source file name '" + std::string(sQELFileName.c_str()) +
                                                   "' holds a NUL character"),
                      E_INVALIDARG);
    }
    m_Inputs.m_QELFileName = sQELFileName;
    // What follows is about this file, even when it turns out to be missing.
    m_Diagnostics.SetSource(sQELFileName, nullptr);

    std::error_code ec;
    if (m_Inputs.m_QELFileName.empty() || !std::filesystem::exists(std::filesystem::u8path(m_Inputs.m_QELFileName), ec)) {
      // The document loaded before, if any, stays.
      m_Inputs.m_QELFileName.clear();
      return LogError(Finding("unreadable-file", kNotFound), STG_E_FILENOTFOUND);
    }

    // Program variables belong to the program being named: they are set after it.
    m_Inputs.m_ProgramVars.Clear();
    m_Doc.Reset();

    ProgramDocument document;
    LoadFault fault;
    if (!document.LoadFile(m_Inputs.m_QELFileName, fault, keep)) {
      // The parser reports running out of memory as a parse error; it is none.
      ThrowIfOutOfMemory();
      return LogError(NotWellFormed(fault), STG_E_FILENOTFOUND);
    }
    return Loaded(m_Inputs.m_QELFileName, std::move(document));
  });
}

Finding CQELCompilerBase::NotWellFormed(const LoadFault& fault) {
  Finding why("not-well-formed", "QELCompiler.SetQELFileName:  XML parse error.  " + fault.Text());
  // A file that cannot be read at all has no place in it.
  if (fault.line) why.AtPlace(fault.line, fault.column);
  why.Detail(fault.reason);
  return why;
}

HRESULT CQELCompilerBase::AdoptDocument(const std::string& path, ProgramDocument document) {
  return Guard("SetQELFileName", [&]() -> HRESULT {
    LogMessage(LEVEL_ALL, std::string("QEL Compiler Version: ") + kCompilerVersionText);
    m_Diagnostics.SetSource(path, nullptr);
    if (!document || path.find('\0') != std::string::npos) {
      m_Inputs.m_QELFileName.clear();
      return LogError(Finding("unreadable-file", kNotFound), STG_E_FILENOTFOUND);
    }
    return Loaded(path, std::move(document));
  });
}

HRESULT CQELCompilerBase::RefuseDocument(const std::string& path, const Finding& why, HRESULT result) {
  LogMessage(LEVEL_ALL, std::string("QEL Compiler Version: ") + kCompilerVersionText);
  m_Inputs.m_QELFileName.clear();
  m_Doc.Reset();
  m_Diagnostics.SetSource(path, nullptr);
  return LogError(why, result);
}

HRESULT CQELCompilerBase::Loaded(const std::string& path, ProgramDocument document) {
  m_Inputs.m_QELFileName = path;
  m_Inputs.m_ProgramVars.Clear();
  m_Doc = std::move(document);
  m_Diagnostics.SetSource(m_Inputs.m_QELFileName, m_Doc.Lines());
  LogMessage(LEVEL_ALL, "QEL File '" + m_Inputs.m_QELFileName + "' successfully loaded");
  if (m_Explain) m_Explain->MasterLoaded(m_Inputs.m_QELFileName);
  return S_OK;
}

}  // namespace qel
