// The plain class interface of the compiler.
//
// One abstract class with the operations of the automation interface, in its order.
// Every operation returns a result code; none throws. Text is UTF-8.
//
// The calls of one compile, in the order a host makes them:
//   1. CreateQELCompiler(); optionally put_LogLevel, put_WarningsAsErrors and
//      put_NoFeatureCodeAsError (the switches are read when they are used, so set
//      them first).
//   2. SetQELFileName(master): loads the master program and empties the program
//      variables set before it.
//   3. SetFeatureKitList(kits), when the variant has kits, then SetFeatureList(codes):
//      the selection refers to the loaded document, so it follows step 2.
//   4. SetProgramVar(name, value) for each variable (after step 2, which empties them),
//      SetFloatingPins(table), SetProgramName(name), SetSaveFileName(output). A bare
//      output file name means the working directory.
//   5. CompileEx(status, options) (or Compile(status)): on S_OK the output is written
//      and `status` holds the summary; read get_Log for the whole story.
// A compile edits the loaded document in place: for the next variant start again at
// step 2 (the output name, kits, floating pins and switches carry over).
//
// The XML library's memory. Linking this library installs the engine's allocator into
// the process-wide pugixml (pugi::set_memory_management_functions) during static
// initialisation, before main: a host that uses pugixml itself gets it for its own
// documents too. A block pugixml took from its default allocator before that is given
// back to free when it is released. Do not install memory functions of your own: the
// blocks the engine's allocator handed out would be given to them.
#pragma once

#include <memory>
#include <string>

#include "qel/Export.h"
#include "qel/StringArray.h"
#include "qel/platform.h"

namespace qel {

// How much the compiler writes to its log. Any value may be stored; the four named
// ones are those the compiler itself uses.
enum QELLOGLEVEL : int32_t {
  LEVEL_ERROR = 0,
  LEVEL_WARNING = 1,
  LEVEL_ALL = 2,
  LEVEL_DEBUG = 3,
};

class QEL_API IQELCompiler4 {
 public:
  virtual ~IQELCompiler4() = default;

  virtual HRESULT SetQELFileName(const std::string& sQELFileName) = 0;
  // A null pointer stands for "no array" and is refused with E_INVALIDARG.
  virtual HRESULT SetFeatureList(const StringArray* sFeatureCodes) = 0;
  virtual HRESULT SetFeatureKitList(const StringArray* sKitCodes) = 0;
  virtual HRESULT SetProgramName(const std::string& sProgramName) = 0;
  virtual HRESULT SetSaveFileName(const std::string& sSaveFileName) = 0;
  // sStatus receives the status text on success and is left alone on failure.
  virtual HRESULT Compile(std::string& sStatus) = 0;
  // Replaces arrFeatureCodes with the catalogue's codes, in catalogue order.
  virtual HRESULT GetFeatureList(StringArray& arrFeatureCodes) = 0;
  virtual HRESULT get_LogLevel(QELLOGLEVEL* pVal) = 0;
  virtual HRESULT put_LogLevel(QELLOGLEVEL level) = 0;
  virtual HRESULT get_Log(std::string& pVal) = 0;
  virtual HRESULT ClearLog() = 0;
  virtual HRESULT SetProgramVar(const std::string& sVariable, const std::string& sValue) = 0;
  // A two-dimensional table of four columns: phase (or feature code), wire, fixture, pin.
  virtual HRESULT SetFloatingPins(const StringArray* arrFloatingPinData) = 0;
  virtual HRESULT get_WarningsAsErrors(VARIANT_BOOL* pVal) = 0;
  virtual HRESULT put_WarningsAsErrors(VARIANT_BOOL value) = 0;
  virtual HRESULT CompileEx(std::string& sStatus, const std::string& sOptions) = 0;
  virtual HRESULT get_NoFeatureCodeAsError(VARIANT_BOOL* pVal) = 0;
  virtual HRESULT put_NoFeatureCodeAsError(VARIANT_BOOL value) = 0;
};

// Creates a new compiler session behind the interface.
QEL_API std::unique_ptr<IQELCompiler4> CreateQELCompiler();

}  // namespace qel
