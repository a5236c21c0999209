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

SharedMaster::SharedMaster(std::string name, std::unique_ptr<Parsed> parsed)
    : m_Name(std::move(name)), m_Parsed(std::move(parsed)) {}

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

}  // namespace

std::shared_ptr<const SharedMaster> SharedMaster::Load(const std::string& path, std::string& error,
                                                       HRESULT& result) noexcept {
  try {
    // A session loads it, so the refusals are exactly those of SetQELFileName.
    CQELCompilerBase session;
    result = session.SetQELFileName(path);
    if (result != S_OK || !session.m_Doc) {
      error = LastError(session.m_Log);
      if (result == S_OK) result = E_FAIL;
      return nullptr;
    }
    auto parsed = std::make_unique<Parsed>();
    parsed->loaded.doc = std::move(session.m_Doc);
    parsed->loaded.encoding = session.m_DocEncoding;
    parsed->loaded.hadBom = session.m_DocHadBom;
    return std::shared_ptr<const SharedMaster>(new SharedMaster(path, std::move(parsed)));
  } catch (const std::bad_alloc&) {
    error = "Out of memory while loading the master program";
    result = E_OUTOFMEMORY;
  } catch (...) {
    error = "The master program could not be loaded";
    result = E_FAIL;
  }
  return nullptr;
}

std::shared_ptr<const SharedMaster> SharedMaster::FromBuffer(const std::string& name, const void* data,
                                                             std::size_t size, std::string& error,
                                                             HRESULT& result) noexcept {
  try {
    auto parsed = std::make_unique<Parsed>();
    std::string reason;
    if (!LoadDocumentBuffer(data, size, parsed->loaded, reason)) {
      error = "QELCompiler.SetQELFileName:  XML parse error.  " + reason;
      result = STG_E_FILENOTFOUND;
      return nullptr;
    }
    result = S_OK;
    return std::shared_ptr<const SharedMaster>(new SharedMaster(name, std::move(parsed)));
  } catch (const std::bad_alloc&) {
    error = "Out of memory while loading the master program";
    result = E_OUTOFMEMORY;
  } catch (...) {
    error = "The master program could not be loaded";
    result = E_FAIL;
  }
  return nullptr;
}

HRESULT LoadSharedMaster(IQELCompiler4& compiler, const SharedMaster& master) noexcept {
  auto* session = dynamic_cast<CQELCompilerBase*>(&compiler);
  if (!session) return E_INVALIDARG;
  try {
    const LoadedDocument& shared = master.Document().loaded;
    auto copy = std::make_unique<pugi::xml_document>();
    copy->reset(*shared.doc);
    return session->AdoptDocument(master.Name(), std::move(copy), shared.encoding, shared.hadBom);
  } catch (const std::bad_alloc&) {
    return session->LogError("Out of memory while copying the master program", E_OUTOFMEMORY);
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT CompileToMemory(IQELCompiler4& compiler, std::string& sStatus, const std::string& sOptions,
                        std::string& program) noexcept {
  auto* session = dynamic_cast<CQELCompilerBase*>(&compiler);
  if (!session) return E_INVALIDARG;
  const bool dryRun = session->m_DryRun;
  session->m_DryRun = true;
  std::string status = sStatus;
  HRESULT result = session->CompileEx(status, sOptions);
  session->m_DryRun = dryRun;
  if (result != S_OK) return result;
  try {
    // After a successful compile the document is the program exactly as the save
    // would have written it.
    std::string bytes = SerializeDocument(*session->m_Doc, session->m_DocEncoding, session->m_DocHadBom);
    program.swap(bytes);
    sStatus = std::move(status);
    return S_OK;
  } catch (const std::bad_alloc&) {
    return session->LogError("Out of memory while writing the compiled program", E_OUTOFMEMORY);
  } catch (...) {
    return E_FAIL;
  }
}

}  // namespace qel
