// One master program for many sessions, and a compile that hands back the program
// instead of writing it.
//
// A batch of variants reads and checks the master program once (it refuses what
// SetQELFileName refuses) and keeps its text; each session then parses its own copy
// from that text and behaves exactly as if SetQELFileName had loaded the file (the
// same log lines and result, its findings at the same places). A host that has the
// master program in memory (read from a pipe, say) loads it the same way.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "qel/Diagnostic.h"
#include "qel/Export.h"
#include "qel/IQELCompiler4.h"

namespace qel {

class QEL_API SharedMaster {
 public:
  // Reads and checks the file `path`. A master program that does not load is kept as
  // such: Loaded() is false, Error() holds the error line SetQELFileName logs for it
  // (without the level prefix) and Result() its result code. Null only when there is
  // no memory for the answer itself.
  static std::shared_ptr<const SharedMaster> Load(const std::string& path) noexcept;
  // Parses `size` bytes at `data`; `name` stands for the file in the log and in the
  // header comment of the output.
  static std::shared_ptr<const SharedMaster> FromBuffer(const std::string& name, const void* data,
                                                        std::size_t size) noexcept;

  ~SharedMaster();
  SharedMaster(const SharedMaster&) = delete;
  SharedMaster& operator=(const SharedMaster&) = delete;

  const std::string& Name() const { return m_Name; }
  bool Loaded() const { return m_Result == S_OK; }
  HRESULT Result() const { return m_Result; }
  const std::string& Error() const { return m_Why.message; }
  // The diagnostic code of Error() ("unreadable-file", "not-well-formed", ...).
  const std::string& ErrorCode() const { return m_Why.code; }
  // The error as the record a session keeps of it: for a text that is not
  // well-formed, its line, column and the fault in its own words (detail).
  const Diagnostic& ErrorRecord() const { return m_Why; }

  // About the memory one session's copy of the program takes through a compile (its
  // document and what the passes build beside it), in bytes; 0 when it did not load.
  std::size_t CopyFootprint() const { return m_Footprint; }

  struct Parsed;  // the program as loaded, private to the library
  const Parsed* Document() const { return m_Parsed.get(); }

 private:
  SharedMaster(std::string name, std::unique_ptr<Parsed> parsed, HRESULT result, Diagnostic why = Diagnostic());

  std::string m_Name;
  std::unique_ptr<Parsed> m_Parsed;
  HRESULT m_Result;
  Diagnostic m_Why;
  std::size_t m_Footprint = 0;
};

// How many sessions may hold a copy of `master` at once within the memory the system
// has available now (three quarters of it, what the master holds already counted):
// at least 1, at most `wanted`. A host running compiles in parallel starts no more.
QEL_API unsigned CopiesWithinMemory(const SharedMaster& master, unsigned wanted) noexcept;

// Keeps the document memory of about `copies` copies of `master` once they are freed,
// filled in, for the copies that follow (a batch's next variants), instead of giving it
// back to the system and having it cleared again; 0 gives back what is kept.
QEL_API void KeepMemoryForCopies(const SharedMaster& master, unsigned copies) noexcept;

// Gives `compiler` (a session made by CreateQELCompiler) its own copy of `master`, in
// place of SetQELFileName(master.Name()): same log lines, same result (a master
// that did not load logs its error and gives its result). Any other
// implementation of the interface is refused with E_INVALIDARG. Safe to call from
// several threads at once for different sessions.
QEL_API HRESULT LoadSharedMaster(IQELCompiler4& compiler, const SharedMaster& master) noexcept;

// The errors and warnings that `compiler` (a session made by CreateQELCompiler) has
// written to its log since the log was last cleared (ClearLog), in log order: one
// record per error or warning entry, its severity Error or Warning, with its code,
// its message (the entry's text without the level prefix), what it is about and,
// where that came from the master program, the file, line and column. The log level
// decides what is kept, as it decides what is written: an entry the level drops has
// no record. Information and debug lines (the progress of a compile) are never
// records. Empty for any other implementation of the interface, and when there is
// no memory for the answer.
QEL_API std::vector<Diagnostic> SessionDiagnostics(const IQELCompiler4& compiler) noexcept;

// The log of `compiler` (a session made by CreateQELCompiler) as a terminal shows it:
// a warning of one line given more than once stands once, where it first stood, with
// how many times it was given and the phases its records name ("(3 times, in phases
// 'P1', 'P2')"); every other line is as get_Log gives it. False, `text` left alone,
// for any other implementation of the interface and when there is no memory for it.
QEL_API bool SessionTerminalLog(const IQELCompiler4& compiler, std::string& text) noexcept;

// Whether the last line of the log of `compiler` (a session made by CreateQELCompiler)
// is the closing line of a compile that succeeded, which is its status text. False for
// any other implementation of the interface.
QEL_API bool SessionLogEndsWithStatus(const IQELCompiler4& compiler) noexcept;

// CompileEx without the save: every pass runs and the program is stamped, and on
// success `program` receives the bytes the save would have written. No output file
// name is needed; the one set, if any, is not written. `program` is left alone on
// failure.
QEL_API HRESULT CompileToMemory(IQELCompiler4& compiler, std::string& sStatus, const std::string& sOptions,
                                std::string& program) noexcept;

}  // namespace qel
