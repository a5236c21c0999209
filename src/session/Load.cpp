// Naming and loading the master program.
#include <filesystem>

#include "document/DocumentIO.h"
#include "session/CQELCompilerBase.h"
#include "session/Guard.h"

namespace qel {

HRESULT CQELCompilerBase::SetQELFileName(const std::string& sQELFileName) {
  return Guard("SetQELFileName", [&]() -> HRESULT {
    LogMessage(LEVEL_ALL, std::string("QEL Compiler Version: ") + kCompilerVersionText);
    if (sQELFileName.find('\0') != std::string::npos) {
      // The file system would take the name only up to the NUL: another file.
      m_QELFileName.clear();
      return LogError(Finding("bad-file-name", "QEL Source file name '" + std::string(sQELFileName.c_str()) +
                                                   "' holds a NUL character"),
                      E_INVALIDARG);
    }
    m_QELFileName = sQELFileName;
    // What follows is about this file, even when it turns out to be missing.
    m_Diagnostics.SetSource(sQELFileName, nullptr);

    std::error_code ec;
    if (m_QELFileName.empty() || !std::filesystem::exists(std::filesystem::u8path(m_QELFileName), ec)) {
      // The document loaded before, if any, stays.
      m_QELFileName.clear();
      return LogError(Finding("unreadable-file", "QEL Source file not found"), STG_E_FILENOTFOUND);
    }

    // Program variables belong to the program being named: they are set after it.
    m_ProgramVars.Clear();
    m_Doc.reset();

    LoadedDocument loaded;
    std::string reason;
    if (!LoadDocumentFile(m_QELFileName, loaded, reason)) {
      // The parser reports running out of memory as a parse error; it is none.
      ThrowIfOutOfMemory();
      return LogError(Finding("not-well-formed", "QELCompiler.SetQELFileName:  XML parse error.  " + reason),
                      STG_E_FILENOTFOUND);
    }
    m_Doc = std::move(loaded.doc);
    m_DocEncoding = loaded.encoding;
    m_DocHadBom = loaded.hadBom;
    m_Diagnostics.SetSource(m_QELFileName, std::move(loaded.lines));
    LogMessage(LEVEL_ALL, "QEL File '" + m_QELFileName + "' successfully loaded");
    if (m_Explain) m_Explain->MasterLoaded(m_QELFileName);
    return S_OK;
  });
}

HRESULT CQELCompilerBase::AdoptDocument(const std::string& path, std::unique_ptr<pugi::xml_document> doc,
                                        pugi::xml_encoding encoding, bool hadBom,
                                        std::shared_ptr<const SourceLines> lines) {
  return Guard("SetQELFileName", [&]() -> HRESULT {
    LogMessage(LEVEL_ALL, std::string("QEL Compiler Version: ") + kCompilerVersionText);
    m_Diagnostics.SetSource(path, nullptr);
    if (!doc || path.find('\0') != std::string::npos) {
      m_QELFileName.clear();
      return LogError(Finding("unreadable-file", "QEL Source file not found"), STG_E_FILENOTFOUND);
    }
    m_QELFileName = path;
    m_ProgramVars.Clear();
    m_Doc = std::move(doc);
    m_DocEncoding = encoding;
    m_DocHadBom = hadBom;
    m_Diagnostics.SetSource(m_QELFileName, std::move(lines));
    LogMessage(LEVEL_ALL, "QEL File '" + m_QELFileName + "' successfully loaded");
    if (m_Explain) m_Explain->MasterLoaded(m_QELFileName);
    return S_OK;
  });
}

}  // namespace qel
