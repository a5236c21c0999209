// The compiler session: the engine object that holds every input and working
// collection between the host's calls, its log, and the loaded master program.
// Every operation of the compiler is a member operation of it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "model/CompileState.h"
#include "model/PassResult.h"
#include "qel/IQELCompiler4.h"
#include "qel/Version.h"

namespace qel {

struct LoadFault;

// The module file version written into the output header: read on first use and
// kept for the life of the process.
const std::string& ModuleFileVersion();
// Where the version comes from on a platform whose modules carry a version resource;
// set before the first compile. Without one, the build's own version is used.
void SetModuleVersionProvider(std::string (*provider)());

// The members of the compile's state (model/CompileState.h) come first, in their
// declaration order; the host-facing operations and the passes' entry points here.
class CQELCompilerBase : public IQELCompiler4, public CCompileState {
 public:
  CQELCompilerBase();
  ~CQELCompilerBase() override;
  CQELCompilerBase(const CQELCompilerBase&) = delete;
  CQELCompilerBase& operator=(const CQELCompilerBase&) = delete;

  // ---- Host-facing operations (never throw) ----
  HRESULT SetQELFileName(const std::string& sQELFileName) override;
  HRESULT SetFeatureList(const StringArray* sFeatureCodes) override;
  HRESULT SetFeatureKitList(const StringArray* sKitCodes) override;
  HRESULT SetProgramName(const std::string& sProgramName) override;
  HRESULT SetSaveFileName(const std::string& sSaveFileName) override;
  HRESULT Compile(std::string& sStatus) override;
  HRESULT GetFeatureList(StringArray& arrFeatureCodes) override;
  HRESULT get_LogLevel(QELLOGLEVEL* pVal) override;
  HRESULT put_LogLevel(QELLOGLEVEL level) override;
  HRESULT get_Log(std::string& pVal) override;
  HRESULT ClearLog() override;
  HRESULT SetProgramVar(const std::string& sVariable, const std::string& sValue) override;
  HRESULT SetFloatingPins(const StringArray* arrFloatingPinData) override;
  HRESULT get_WarningsAsErrors(VARIANT_BOOL* pVal) override;
  HRESULT put_WarningsAsErrors(VARIANT_BOOL value) override;
  HRESULT CompileEx(std::string& sStatus, const std::string& sOptions) override;
  HRESULT get_NoFeatureCodeAsError(VARIANT_BOOL* pVal) override;
  HRESULT put_NoFeatureCodeAsError(VARIANT_BOOL value) override;

  // SetQELFileName for a master program that is only ever copied (a shared master):
  // the session keeps the program's text for the copies instead of its parse
  // (ProgramDocument::Keep), and cannot compile it itself.
  HRESULT LoadForCopies(const std::string& path);
  // Takes an already parsed (or copied) master program as if SetQELFileName had
  // loaded it from `path`: one parse shared between many sessions.
  HRESULT AdoptDocument(const std::string& path, ProgramDocument document);
  // As SetQELFileName after a load of `path` that failed for `why`: no program named,
  // no document; gives `result`. Not guarded: running out of memory throws
  // std::bad_alloc for the caller to answer.
  HRESULT RefuseDocument(const std::string& path, const Finding& why, HRESULT result);
  // The error a load logs for a text that is not well-formed XML: the whole line,
  // with the fault's place and its own words as fields.
  static Finding NotWellFormed(const LoadFault& fault);

  // ---- Lookups the check and the hosts make in the master program the session
  // holds (session/Passes.cpp); the passes themselves are run on Context() ----
  bool ReadFeatureCatalogue();
  const FeatureEntry* FindFeatureCode(const std::string& code) const;
  CZRFixture* FindFixture(const std::string& name) const;
  CPartRegistry& PartRegistry() { return m_Model->m_PartRegistry; }

  // The count of failed allocations of the XML library on this thread when the
  // host-facing operation in progress began (see Guard): a later count that differs
  // means the operation ran out of memory, even where the library answered quietly.
  unsigned long m_AllocationFailureMark = 0;
  // Throws std::bad_alloc when the XML library failed to allocate since that mark: a
  // refusal that follows from it is no refusal of the program, and the Guard's
  // out-of-memory line is then the operation's only error.
  void ThrowIfOutOfMemory() const;
  // Flushes the output file, and its directory after the rename, to disk before the
  // compile reports success; off only for scratch output (SetSyncOnSave).
  bool m_SyncOnSave = true;

 private:
  HRESULT CompileSteps(std::string& sStatus, const std::string& sOptions);
  // Sets the three option switches from the option text; false for a text it refuses.
  bool ParseCompileOptions(const std::string& sOptions);
  HRESULT SaveOutput(std::string& sStatus);
  HRESULT LoadNamed(const std::string& path, ProgramDocument::Keep keep);
  // The end of every load that succeeded: the document is the named program's.
  HRESULT Loaded(const std::string& path, ProgramDocument document);
  // Runs `body`, turning any exception into a result code and an error line.
  template <class Body>
  HRESULT Guard(const char* operation, Body&& body);
};

}  // namespace qel
