// Construction, destruction and the simple operations of the compiler session.
#include <filesystem>
#include <new>

#include "document/AllocationHook.h"
#include "document/PlatformFile.h"
#include "session/CQELCompilerBase.h"
#include "session/Guard.h"

namespace qel {

namespace {

// The directory part of a path: the path without its last component and the
// separator before it. A separator right after a root ("C:\", or "/" alone) keeps the
// root; a name without any separator has no directory part.
std::string DirectoryPart(const std::string& path) {
  std::size_t end = path.size();
  while (end > 0 && !platform::IsPathSeparator(path[end - 1])) --end;
  if (end == 0) return std::string();
  const std::size_t last = end - 1;  // the last separator
  if (last == 0) return path.substr(0, 1);
  if (last == 2 && path[1] == ':') return path.substr(0, 3);
  return path.substr(0, last);
}

}  // namespace

std::string FormatResult(HRESULT hr) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(static_cast<uint32_t>(hr)));
  return buffer;
}

CQELCompilerBase::CQELCompilerBase() = default;

CQELCompilerBase::~CQELCompilerBase() {
  // What the compile built goes before the document it was built from.
  m_Model.reset();
  m_Doc.Reset();
}

HRESULT CQELCompilerBase::SetProgramName(const std::string& sProgramName) {
  return Guard("SetProgramName", [&] {
    m_Inputs.m_ProgramName = sProgramName;
    return S_OK;
  });
}

HRESULT CQELCompilerBase::SetSaveFileName(const std::string& sSaveFileName) {
  return Guard("SetSaveFileName", [&] {
    if (sSaveFileName.find('\0') != std::string::npos) {
      // The file system would take the name only up to the NUL: another file.
      m_Inputs.m_SaveFileName.clear();
      return LogError(Finding("bad-output-name",
                              "Output file name '" + std::string(sSaveFileName.c_str()) + "' holds a NUL character")
                          .File(sSaveFileName.c_str()),
                      E_INVALIDARG);
    }
    m_Inputs.m_SaveFileName = sSaveFileName;
    LogMessage(LEVEL_ALL, "Output file name set to '" + m_Inputs.m_SaveFileName + "'");
    std::string directory = DirectoryPart(m_Inputs.m_SaveFileName);
    std::error_code ec;
    // A bare file name lies in the working directory, as it does for every file API.
    const bool bare = directory.empty() && !m_Inputs.m_SaveFileName.empty();
    if (!bare && (directory.empty() || !std::filesystem::is_directory(std::filesystem::u8path(directory), ec))) {
      m_Inputs.m_SaveFileName.clear();
      // Rejecting the name is not a failure of this call: the compile reports it.
      LogMessage(LEVEL_ERROR,
                 Finding("output-directory-missing", "Output directory '" + directory + "' not found").File(directory),
                 S_OK);
    }
    return S_OK;
  });
}

HRESULT CQELCompilerBase::get_LogLevel(QELLOGLEVEL* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = static_cast<QELLOGLEVEL>(LogLevel());
  return S_OK;
}

HRESULT CQELCompilerBase::put_LogLevel(QELLOGLEVEL level) {
  SetLogLevel(static_cast<int32_t>(level));
  return S_OK;
}

HRESULT CQELCompilerBase::get_Log(std::string& pVal) {
  return Guard("Log", [&] {
    pVal = LogText();
    return S_OK;
  });
}

HRESULT CQELCompilerBase::ClearLog() {
  m_Diagnostics.Clear();
  return S_OK;
}

HRESULT CQELCompilerBase::get_WarningsAsErrors(VARIANT_BOOL* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = WarningsAsErrors() ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT CQELCompilerBase::put_WarningsAsErrors(VARIANT_BOOL value) {
  // Only the automation true value switches it on; 1 is not true here.
  SetWarningsAsErrors(value == VARIANT_TRUE);
  return S_OK;
}

void CQELCompilerBase::ThrowIfOutOfMemory() const {
  if (DocumentAllocationFailures() != m_AllocationFailureMark) throw std::bad_alloc();
}

}  // namespace qel
