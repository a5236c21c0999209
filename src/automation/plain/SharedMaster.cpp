// One parse of a master program shared by many sessions, and the compile kept in
// memory: the entry points of qel/SharedMaster.h over the session.
#include "qel/SharedMaster.h"

#include <filesystem>
#include <new>
#include <system_error>

#include "document/AllocationHook.h"
#include "document/ProgramDocument.h"
#include "session/CQELCompilerBase.h"

namespace qel {

struct SharedMaster::Parsed {
  // The program as loaded, never changed: for a text without a document type
  // declaration the text itself, which each session's copy parses again.
  ProgramDocument document;
};

SharedMaster::SharedMaster(std::string name, std::unique_ptr<Parsed> parsed, HRESULT result, Diagnostic why)
    : m_Name(std::move(name)), m_Parsed(std::move(parsed)), m_Result(result), m_Why(std::move(why)) {}

SharedMaster::~SharedMaster() = default;

namespace {

std::size_t FootprintOf(std::size_t bytes) { return DocumentCopyFootprint(bytes); }

const char kNoMemory[] = "Out of memory while loading the master program";

// The error of a master program that did not load, about the file `name`.
Diagnostic Why(const std::string& name, const char* code, std::string message) {
  Diagnostic why;
  why.file = name;
  why.code = code;
  why.message = std::move(message);
  return why;
}

// The error line of an allocation failure, if there is memory left to write it.
HRESULT OutOfMemory(CQELCompilerBase& session, const char* text) noexcept {
  try {
    return session.LogError(Finding("out-of-memory", text), E_OUTOFMEMORY);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace

std::shared_ptr<const SharedMaster> SharedMaster::Load(const std::string& path) noexcept {
  try {
    // A session loads it, so the refusals are exactly those of SetQELFileName.
    CQELCompilerBase session;
    HRESULT result = session.LoadForCopies(path);
    if (result == S_OK && !session.m_Doc.Copyable()) result = E_FAIL;
    if (result != S_OK) {
      const std::vector<Diagnostic>& records = session.m_Diagnostics.Records();
      Diagnostic why = records.empty() ? Why(path, "unreadable-file", session.m_Diagnostics.LastError()) : records.back();
      return std::shared_ptr<const SharedMaster>(new SharedMaster(path, nullptr, result, std::move(why)));
    }
    auto parsed = std::make_unique<Parsed>();
    parsed->document = std::move(session.m_Doc);
    std::error_code ignored;
    const std::uintmax_t bytes = std::filesystem::file_size(path, ignored);
    std::shared_ptr<SharedMaster> master(new SharedMaster(path, std::move(parsed), S_OK));
    master->m_Footprint = FootprintOf(bytes == static_cast<std::uintmax_t>(-1) ? 0 : static_cast<std::size_t>(bytes));
    return master;
  } catch (const std::bad_alloc&) {
  } catch (...) {
  }
  try {
    return std::shared_ptr<const SharedMaster>(
        new SharedMaster(path, nullptr, E_OUTOFMEMORY, Why(path, "out-of-memory", kNoMemory)));
  } catch (...) {
    return nullptr;
  }
}

std::shared_ptr<const SharedMaster> SharedMaster::FromBuffer(const std::string& name, const void* data,
                                                             std::size_t size) noexcept {
  try {
    auto parsed = std::make_unique<Parsed>();
    LoadFault fault;
    const unsigned long failures = DocumentAllocationFailures();
    const bool parsedWhole = parsed->document.LoadBuffer(data, size, fault, ProgramDocument::Keep::kTextForCopies);
    // The parser reports running out of memory as a parse error; it is none.
    if (DocumentAllocationFailures() != failures) throw std::bad_alloc();
    if (!parsedWhole) {
      Diagnostic why = CQELCompilerBase::NotWellFormed(fault).Record();
      why.file = name;
      return std::shared_ptr<const SharedMaster>(new SharedMaster(name, nullptr, STG_E_FILENOTFOUND, std::move(why)));
    }
    std::shared_ptr<SharedMaster> master(new SharedMaster(name, std::move(parsed), S_OK));
    master->m_Footprint = FootprintOf(size);
    return master;
  } catch (...) {
  }
  try {
    return std::shared_ptr<const SharedMaster>(
        new SharedMaster(name, nullptr, E_OUTOFMEMORY, Why(name, "out-of-memory", kNoMemory)));
  } catch (...) {
    return nullptr;
  }
}

HRESULT LoadSharedMaster(IQELCompiler4& compiler, const SharedMaster& master) noexcept {
  auto* session = dynamic_cast<CQELCompilerBase*>(&compiler);
  if (!session) return E_INVALIDARG;
  try {
    if (!master.Loaded() || !master.Document()) {
      // As SetQELFileName after a failed load.
      Diagnostic why = master.ErrorRecord();
      if (why.code.empty()) why.code = "unreadable-file";
      return session->RefuseDocument(master.Name(), Finding(std::move(why)), master.Loaded() ? E_FAIL : master.Result());
    }
    ProgramDocument copy;
    copy.CopyOf(master.Document()->document);
    return session->AdoptDocument(master.Name(), std::move(copy));
  } catch (const ProgramDocument::CopyRefused& refused) {
    // As a load of the file itself would have refused it.
    try {
      return session->RefuseDocument(master.Name(), CQELCompilerBase::NotWellFormed(refused.fault),
                                     STG_E_FILENOTFOUND);
    } catch (...) {
      return E_FAIL;
    }
  } catch (const std::bad_alloc&) {
    return OutOfMemory(*session, "Out of memory while copying the master program");
  } catch (...) {
    return E_FAIL;
  }
}

std::vector<Diagnostic> SessionDiagnostics(const IQELCompiler4& compiler) noexcept {
  const auto* session = dynamic_cast<const CQELCompilerBase*>(&compiler);
  if (!session) return {};
  try {
    return session->m_Diagnostics.Records();
  } catch (...) {
    return {};
  }
}

bool SessionTerminalLog(const IQELCompiler4& compiler, std::string& text) noexcept {
  const auto* session = dynamic_cast<const CQELCompilerBase*>(&compiler);
  if (!session) return false;
  try {
    text = session->m_Diagnostics.TerminalText();
    return true;
  } catch (...) {
    return false;
  }
}

bool SessionLogEndsWithStatus(const IQELCompiler4& compiler) noexcept {
  const auto* session = dynamic_cast<const CQELCompilerBase*>(&compiler);
  return session && session->m_Diagnostics.EndsWithSummary();
}

unsigned CopiesWithinMemory(const SharedMaster& master, unsigned wanted) noexcept {
  return DocumentCopiesWithinMemory(master.CopyFootprint(), wanted);
}

void KeepMemoryForCopies(const SharedMaster& master, unsigned copies) noexcept {
  KeepDocumentChunksForCopies(master.CopyFootprint(), copies);
}

HRESULT CompileToMemory(IQELCompiler4& compiler, std::string& sStatus, const std::string& sOptions,
                        std::string& program) noexcept {
  auto* session = dynamic_cast<CQELCompilerBase*>(&compiler);
  if (!session) return E_INVALIDARG;
  const bool dryRun = session->m_Inputs.m_DryRun;
  try {
    std::string status = sStatus;
    session->m_Inputs.m_DryRun = true;
    HRESULT result = session->CompileEx(status, sOptions);
    session->m_Inputs.m_DryRun = dryRun;
    if (result != S_OK) return result;
    // After a successful compile the document is the program exactly as the save
    // would have written it.
    std::string bytes = session->m_Doc.Serialize();
    program.swap(bytes);
    sStatus.swap(status);
    return S_OK;
  } catch (const std::bad_alloc&) {
    session->m_Inputs.m_DryRun = dryRun;
    return OutOfMemory(*session, "Out of memory while writing the compiled program");
  } catch (...) {
    session->m_Inputs.m_DryRun = dryRun;
    return E_FAIL;
  }
}

}  // namespace qel
