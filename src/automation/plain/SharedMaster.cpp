// One parse of a master program shared by many sessions, and the compile kept in
// memory: the entry points of qel/SharedMaster.h over the session.
#include "qel/SharedMaster.h"

#include <new>

#include "document/DocumentIO.h"
#include "session/CQELCompilerBase.h"

namespace qel {

struct SharedMaster::Parsed {
  LoadedDocument loaded;
};

SharedMaster::SharedMaster(std::string name, std::unique_ptr<Parsed> parsed, HRESULT result, std::string error)
    : m_Name(std::move(name)), m_Parsed(std::move(parsed)), m_Result(result), m_Error(std::move(error)) {}

SharedMaster::~SharedMaster() = default;

namespace {

// The last error entry of a session's log, without its prefix and line break.
std::string LastError(const std::string& log) {
  static const char kPrefix[] = "**ERROR:  ";
  std::size_t at = log.rfind(kPrefix);
  if (at == std::string::npos) return std::string();
  std::string text = log.substr(at + sizeof kPrefix - 1);
  if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) text.resize(text.size() - 2);
  return text;
}

const char kNoMemory[] = "Out of memory while loading the master program";

// The error line of an allocation failure, if there is memory left to write it.
HRESULT OutOfMemory(CQELCompilerBase& session, const char* text) noexcept {
  try {
    return session.LogError(text, E_OUTOFMEMORY);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace

std::shared_ptr<const SharedMaster> SharedMaster::Load(const std::string& path) noexcept {
  try {
    // A session loads it, so the refusals are exactly those of SetQELFileName.
    CQELCompilerBase session;
    HRESULT result = session.SetQELFileName(path);
    if (result == S_OK && !session.m_Doc) result = E_FAIL;
    if (result != S_OK) {
      return std::shared_ptr<const SharedMaster>(new SharedMaster(path, nullptr, result, LastError(session.m_Log)));
    }
    auto parsed = std::make_unique<Parsed>();
    parsed->loaded.doc = std::move(session.m_Doc);
    parsed->loaded.encoding = session.m_DocEncoding;
    parsed->loaded.hadBom = session.m_DocHadBom;
    return std::shared_ptr<const SharedMaster>(new SharedMaster(path, std::move(parsed), S_OK, std::string()));
  } catch (const std::bad_alloc&) {
  } catch (...) {
  }
  try {
    return std::shared_ptr<const SharedMaster>(new SharedMaster(path, nullptr, E_OUTOFMEMORY, kNoMemory));
  } catch (...) {
    return nullptr;
  }
}

std::shared_ptr<const SharedMaster> SharedMaster::FromBuffer(const std::string& name, const void* data,
                                                             std::size_t size) noexcept {
  try {
    auto parsed = std::make_unique<Parsed>();
    std::string reason;
    if (!LoadDocumentBuffer(data, size, parsed->loaded, reason)) {
      return std::shared_ptr<const SharedMaster>(new SharedMaster(
          name, nullptr, STG_E_FILENOTFOUND, "QELCompiler.SetQELFileName:  XML parse error.  " + reason));
    }
    return std::shared_ptr<const SharedMaster>(new SharedMaster(name, std::move(parsed), S_OK, std::string()));
  } catch (...) {
  }
  try {
    return std::shared_ptr<const SharedMaster>(new SharedMaster(name, nullptr, E_OUTOFMEMORY, kNoMemory));
  } catch (...) {
    return nullptr;
  }
}

HRESULT LoadSharedMaster(IQELCompiler4& compiler, const SharedMaster& master) noexcept {
  auto* session = dynamic_cast<CQELCompilerBase*>(&compiler);
  if (!session) return E_INVALIDARG;
  try {
    if (!master.Loaded() || !master.Document()) {
      // As SetQELFileName after a failed load: no program named, no document.
      session->LogMessage(LEVEL_ALL, std::string("QEL Compiler Version: ") + kCompilerVersionText);
      session->m_QELFileName.clear();
      session->m_Doc.reset();
      return session->LogError(master.Error(), master.Loaded() ? E_FAIL : master.Result());
    }
    const LoadedDocument& shared = master.Document()->loaded;
    auto copy = std::make_unique<pugi::xml_document>();
    copy->reset(*shared.doc);
    return session->AdoptDocument(master.Name(), std::move(copy), shared.encoding, shared.hadBom);
  } catch (const std::bad_alloc&) {
    return OutOfMemory(*session, "Out of memory while copying the master program");
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT CompileToMemory(IQELCompiler4& compiler, std::string& sStatus, const std::string& sOptions,
                        std::string& program) noexcept {
  auto* session = dynamic_cast<CQELCompilerBase*>(&compiler);
  if (!session) return E_INVALIDARG;
  const bool dryRun = session->m_DryRun;
  try {
    std::string status = sStatus;
    session->m_DryRun = true;
    HRESULT result = session->CompileEx(status, sOptions);
    session->m_DryRun = dryRun;
    if (result != S_OK) return result;
    // After a successful compile the document is the program exactly as the save
    // would have written it.
    std::string bytes = SerializeDocument(*session->m_Doc, session->m_DocEncoding, session->m_DocHadBom);
    program.swap(bytes);
    sStatus.swap(status);
    return S_OK;
  } catch (const std::bad_alloc&) {
    session->m_DryRun = dryRun;
    return OutOfMemory(*session, "Out of memory while writing the compiled program");
  } catch (...) {
    session->m_DryRun = dryRun;
    return E_FAIL;
  }
}

}  // namespace qel
