/*
 * Builds the expected description of four interface versions as constant data, which Interfaces()
 * hands out. Each member is described once as a MemberShape constant, and the VersionN functions
 * copy those constants into lists whose order is the function table order. Versions 2 and 3 extend
 * the list before them, while version 4 has its own order. Interfaces() then joins each list to
 * its identifiers, class names and help strings. The constants hold vectors built during static
 * initialization, so Interfaces() should first be called after that, from main onward.
 */
#include "Interfaces.h"

#include "ZRQELCompiler.h"

namespace client {

namespace {

const USHORT kIn = PARAMFLAG_FIN;
const USHORT kInOut = PARAMFLAG_FIN | PARAMFLAG_FOUT;
// Marks the pointer through which a property getter delivers its value; late-bound callers receive
// it as the result of Invoke, not as an argument.
const USHORT kRetval = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;

// The string is passed by pointer although it is input only, so the type is BSTR* while the flags
// lack PARAMFLAG_FOUT.
const MemberShape kSetQELFileName{L"SetQELFileName", 1, INVOKE_FUNC, L"Set the name of the QEL file to compile",
                                 {{L"sQELFileName", kIn, "BSTR*"}}};
const MemberShape kSetFeatureList{L"SetFeatureList", 2, INVOKE_FUNC, L"Set the array of features for the compile",
                                 {{L"sFeatureCodes", kInOut, "SAFEARRAY(BSTR)*"}}};
// Identifier and table position are independent: this member has 15, the highest identifier, yet
// Version4 puts it in third place.
const MemberShape kSetFeatureKitList{L"SetFeatureKitList", 15, INVOKE_FUNC, L"Set the array of features that are Kits",
                                    {{L"sKitCodes", kInOut, "SAFEARRAY(BSTR)*"}}};
const MemberShape kSetProgramName{L"SetProgramName", 3, INVOKE_FUNC, L"method SetProgramName",
                                 {{L"sProgramName", kIn, "BSTR*"}}};
const MemberShape kSetSaveFileName{L"SetSaveFileName", 4, INVOKE_FUNC, L"Set the name of the compiled output ZRF file",
                                  {{L"sSaveFileName", kIn, "BSTR*"}}};
const MemberShape kCompile{L"Compile", 5, INVOKE_FUNC, L"Compile the QEL file to an ZRF file",
                          {{L"sStatus", kInOut, "BSTR*"}}};
const MemberShape kGetFeatureList{L"GetFeatureList", 6, INVOKE_FUNC,
                                 L"Return an array of all the feature codes in the QEL file",
                                 {{L"arrFeatureCodes", kInOut, "SAFEARRAY(BSTR)*"}}};
// Getter and setter share a name and identifier 7 and differ in kind, so a lookup by name or
// identifier alone finds two entries; the kind has to be compared as well.
const MemberShape kGetLogLevel{L"LogLevel", 7, INVOKE_PROPERTYGET, L"Return the current logging level for the compiler",
                              {{L"pVal", kRetval, "QELLOGLEVEL*"}}};
// The setter takes the value itself, so its type has no asterisk, and its parameter is unnamed:
// code that reads the name must accept nullptr.
const MemberShape kPutLogLevel{L"LogLevel", 7, INVOKE_PROPERTYPUT, L"Set the current logging level for the compiler",
                              {{nullptr, kIn, "QELLOGLEVEL"}}};
const MemberShape kGetLog{L"Log", 8, INVOKE_PROPERTYGET, L"Returns the compiler log", {{L"pVal", kRetval, "BSTR*"}}};
// The empty list means the method takes no parameters.
const MemberShape kClearLog{L"ClearLog", 9, INVOKE_FUNC, L"Empty the compiler log", {}};
const MemberShape kSetProgramVar{L"SetProgramVar", 10, INVOKE_FUNC,
                                L"Set a program variable in the compiled test program",
                                {{L"sVariable", kIn, "BSTR*"}, {L"sValue", kIn, "BSTR*"}}};
// The type string gives only the element type. The two dimensions and four columns are stated in
// the help text alone, whose double space is part of the expected string.
const MemberShape kSetFloatingPins{
    L"SetFloatingPins", 11, INVOKE_FUNC,
    L"Set the floating pin data for the program.  Must be 2-D string array with 4 columns.",
    {{L"arrFloatingPinData", kInOut, "SAFEARRAY(BSTR)*"}}};
const MemberShape kGetWarningsAsErrors{L"WarningsAsErrors", 12, INVOKE_PROPERTYGET,
                                      L"Treat all warnings as errors.  Default is false",
                                      {{L"pVal", kRetval, "VARIANT_BOOL*"}}};
const MemberShape kPutWarningsAsErrors{L"WarningsAsErrors", 12, INVOKE_PROPERTYPUT,
                                      L"Treat all warnings as errors.  Default is false",
                                      {{nullptr, kIn, "VARIANT_BOOL"}}};
// The first parameter has the same shape as the one in Compile; the options are added after it as
// input only.
const MemberShape kCompileEx{L"CompileEx", 13, INVOKE_FUNC,
                            L"Compile the QEL file to an ZRF file with extended options",
                            {{L"sStatus", kInOut, "BSTR*"}, {L"sOptions", kIn, "BSTR*"}}};
const MemberShape kGetNoFeatureCodeAsError{L"NoFeatureCodeAsError", 14, INVOKE_PROPERTYGET,
                                          L"Treat any missing feature codes as errors.  Default is false",
                                          {{L"pVal", kRetval, "VARIANT_BOOL*"}}};
const MemberShape kPutNoFeatureCodeAsError{L"NoFeatureCodeAsError", 14, INVOKE_PROPERTYPUT,
                                          L"Treat any missing feature codes as errors.  Default is false",
                                          {{nullptr, kIn, "VARIANT_BOOL"}}};

// Eleven entries but ten identifiers, 1 to 10, because the LogLevel getter and setter each take a
// table slot. Version2 and Version3 start from this list, so a change here reaches them too, but
// not Version4.
std::vector<MemberShape> Version1() {
  return {kSetQELFileName, kSetFeatureList, kSetProgramName, kSetSaveFileName, kCompile, kGetFeatureList,
          kGetLogLevel,    kPutLogLevel,    kGetLog,         kClearLog,        kSetProgramVar};
}

// New members go at the end, which leaves the slots of the first eleven unchanged.
std::vector<MemberShape> Version2() {
  std::vector<MemberShape> m = Version1();
  m.push_back(kSetFloatingPins);
  return m;
}

// Adds two slots for one property, making fourteen entries; the getter comes before the setter.
std::vector<MemberShape> Version3() {
  std::vector<MemberShape> m = Version2();
  m.push_back(kGetWarningsAsErrors);
  m.push_back(kPutWarningsAsErrors);
  return m;
}

// Written out in full: the kit list sits third although its identifier is the highest.
std::vector<MemberShape> Version4() {
  // Holds the fourteen members of Version3 and four more, eighteen in all. Because the kit list is
  // inserted, each member after SetFeatureList sits one slot later than in Version3:
  // SetProgramName moves from index 2 to index 3. Appending to Version3() would therefore give the
  // wrong table order.
  return {kSetQELFileName,      kSetFeatureList,       kSetFeatureKitList, kSetProgramName,
          kSetSaveFileName,     kCompile,              kGetFeatureList,    kGetLogLevel,
          kPutLogLevel,         kGetLog,               kClearLog,          kSetProgramVar,
          kSetFloatingPins,     kGetWarningsAsErrors,  kPutWarningsAsErrors, kCompileEx,
          kGetNoFeatureCodeAsError, kPutNoFeatureCodeAsError};
}

}  // namespace

const std::vector<InterfaceShape>& Interfaces() {
  // Built once, on the first call, and kept until the program ends, so callers may hold references
  // into it. The order of the entries is part of the contract: index 0 is IQELCompiler and index 3
  // is IQELCompiler4.
  static const std::vector<InterfaceShape> all = {
      {L"IQELCompiler", &IID_IQELCompiler, &CLSID_QELCompiler, L"QELCompiler", "ZRQELCompiler.QELCompiler",
       L"IQELCompiler Interface", L"QELCompiler Class", Version1()},
      {L"IQELCompiler2", &IID_IQELCompiler2, &CLSID_QELCompiler2, L"QELCompiler2", "ZRQELCompiler.QELCompiler2",
       L"IQELCompiler2 Interface", L"QELCompiler2 Class", Version2()},
      {L"IQELCompiler3", &IID_IQELCompiler3, &CLSID_QELCompiler3, L"QELCompiler3", "ZRQELCompiler.QELCompiler3",
       L"IQELCompiler3 Interface", L"QELCompiler3 Class", Version3()},
      {L"IQELCompiler4", &IID_IQELCompiler4, &CLSID_QELCompiler4, L"QELCompiler4", "ZRQELCompiler.QELCompiler4",
       L"IQELCompiler4 Interface", L"QELCompiler4 Class", Version4()},
  };
  return all;
}

}  // namespace client
