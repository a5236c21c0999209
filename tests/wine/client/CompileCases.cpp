// Whole compiles driven by a host, early-bound and late-bound, each compared byte
// for byte with what qelc wrote on Linux for the same inputs: the output file, the
// log and the status text. The cases file describes each compile once; the test
// script runs qelc from it and this client repeats the same calls in the same
// order through the automation object, with the same path texts.
#include "Tests.h"

#include <olectl.h>

#include <cstdlib>
#include <type_traits>

#include "Csv.h"
#include "Harness.h"
#include "Interfaces.h"
#include "ZRQELCompiler.h"

namespace client {

namespace {

// One block of the cases file, from its `case` line to `end`. A `binding` of `script` is skipped
// by this client, `late` goes through IDispatch, and any other word is treated as early binding.
struct Case {
  std::string name, className, binding, dir, master, pins, options, programName;
  int level = 0;
  bool warningsAsErrors = false, noFeatureCodeAsError = false;
  bool blockedOutput = false;  // the output path is a directory: the save fails
  std::vector<std::string> features, kits;
  std::vector<std::pair<std::string, std::string>> variables;
};

// Also strips a carriage return, so a file with CR LF line ends parses like one with LF. Blank
// text is answered first, because substr would throw on a start of npos.
std::string Trim(const std::string& text) {
  std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Reads one `key value` pair per line and skips blank lines and those that start with #. On a
// fault it returns false with a message in `error`, and `cases` keeps the blocks finished until
// then.
bool ParseCases(const std::string& text, std::vector<Case>& cases, std::string& error) {
  Case current;
  bool open = false;
  std::size_t lineNumber = 0, start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    std::string line = Trim(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    // Moving past text.size() is what ends the loop. For `a\n` (size 2) the first line sets start
    // to 2, the empty rest is read as one more line and skipped, and start becomes 3.
    start = end == std::string::npos ? text.size() + 1 : end + 1;
    ++lineNumber;
    if (line.empty() || line[0] == '#') continue;
    std::size_t space = line.find(' ');
    // A line without a space is all key with an empty value, which is how the switches such as
    // `blocked-output` are written.
    std::string key = line.substr(0, space), value = space == std::string::npos ? "" : Trim(line.substr(space + 1));
    if (key == "case") {
      // Starts from a blank case, so that nothing set in the block before carries over.
      current = Case();
      // The value is split at its first and last space. `n1 C early` has them at 2 and 4, giving
      // `n1`, `C` and `early`; with two words both positions are the same, with one word neither
      // exists, and the line is refused.
      std::size_t a = value.find(' '), b = value.rfind(' ');
      // The comma operator stores the message and then yields false as the return value.
      if (a == std::string::npos || a == b) return error = "line " + std::to_string(lineNumber) + ": case NAME CLASS BINDING", false;
      current.name = value.substr(0, a);
      current.className = Trim(value.substr(a + 1, b - a - 1));
      current.binding = value.substr(b + 1);
      open = true;
    } else if (!open) {
      return error = "line " + std::to_string(lineNumber) + ": outside a case", false;
    } else if (key == "end") {
      cases.push_back(current);
      open = false;
    } else if (key == "dir") {
      current.dir = value;
    } else if (key == "master") {
      current.master = value;
    } else if (key == "level") {
      // atoi takes negative levels too, and gives 0 for text that is not a number.
      current.level = std::atoi(value.c_str());
    } else if (key == "feature") {
      current.features.push_back(value);
    } else if (key == "kit") {
      current.kits.push_back(value);
    } else if (key == "var") {
      std::size_t eq = value.find('=');
      // Only the first `=` separates: `A=b=c` sets A to `b=c`, and a line without `=` gives the
      // variable an empty value.
      current.variables.emplace_back(value.substr(0, eq), eq == std::string::npos ? "" : value.substr(eq + 1));
    } else if (key == "pins") {
      current.pins = value;
    } else if (key == "options") {
      current.options = value;
    } else if (key == "program-name") {
      current.programName = value;
    } else if (key == "warnings-as-errors") {
      current.warningsAsErrors = true;
    } else if (key == "no-feature-code-as-error") {
      current.noFeatureCodeAsError = true;
    } else if (key == "blocked-output") {
      current.blockedOutput = true;
    } else {
      return error = "line " + std::to_string(lineNumber) + ": unknown key " + key, false;
    }
  }
  if (open) return error = "the last case has no end", false;
  return true;
}

// Accepts both separators, so paths in Linux and in Windows spelling are cut alike.
std::string BaseName(const std::string& path) {
  std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The inputs of one case as the host passes them.
struct Inputs {
  // `master` and `output` are full paths in the case's work directory, while `pins` is the parsed
  // table, row by row.
  std::string master, output;
  std::vector<std::vector<std::string>> pins;
};

// Early binding through the class's own interface. Members the interface does not
// have are not called; the cases file gives such a class no inputs for them.
template <class I>
HRESULT RunEarly(I* c, const Case& k, const Inputs& in, std::string& status) {
  // Each flag means this interface or a later one: for IQELCompiler3, v2 and v3 are true and v4 is
  // false. Under `if constexpr` the branches not taken are not compiled, so one template serves
  // interfaces that lack the members called there.
  constexpr bool v2 = !std::is_same_v<I, IQELCompiler>;
  constexpr bool v3 = v2 && !std::is_same_v<I, IQELCompiler2>;
  constexpr bool v4 = std::is_same_v<I, IQELCompiler4>;
  // Every later step runs only while hr is exactly S_OK, so the first other code, a success code
  // included, stops the calls and is returned. RunLate makes the same calls in the same order; a
  // change to one belongs in the other too, since both are compared with the same expected log.
  HRESULT hr = c->put_LogLevel(static_cast<QELLOGLEVEL>(k.level));
  if constexpr (v3) {
    if (hr == S_OK && k.warningsAsErrors) hr = c->put_WarningsAsErrors(VARIANT_TRUE);
  }
  if constexpr (v4) {
    if (hr == S_OK && k.noFeatureCodeAsError) hr = c->put_NoFeatureCodeAsError(VARIANT_TRUE);
  }
  Bstr master(in.master);
  if (hr == S_OK) hr = c->SetQELFileName(master.Ref());
  if constexpr (v4) {
    if (hr == S_OK && !k.kits.empty()) {
      SafeArray kits(MakeList(k.kits));
      hr = c->SetFeatureKitList(kits.Ref());
    }
  }
  SafeArray features(MakeList(k.features));
  // Called even when the case names no feature, with an empty list, whereas kits and pins are left
  // out altogether when empty.
  if (hr == S_OK) hr = c->SetFeatureList(features.Ref());
  for (const auto& variable : k.variables) {
    Bstr name(variable.first), value(variable.second);
    if (hr == S_OK) hr = c->SetProgramVar(name.Ref(), value.Ref());
  }
  if constexpr (v2) {
    if (hr == S_OK && !k.pins.empty()) {
      SafeArray table(MakeTable(in.pins));
      hr = c->SetFloatingPins(table.Ref());
    }
  }
  Bstr programName(k.programName), output(in.output), text;
  if (hr == S_OK) hr = c->SetProgramName(programName.Ref());
  if (hr == S_OK) hr = c->SetSaveFileName(output.Ref());
  if (hr == S_OK) {
    if constexpr (v4) {
      Bstr options(k.options);
      // With IQELCompiler4 the compile always goes through CompileEx, even when the options text
      // is empty.
      hr = c->CompileEx(text.Ref(), options.Ref());
    } else {
      hr = c->Compile(text.Ref());
    }
  }
  // Taken over after a failure too; RunCase checks that a blocked save leaves it empty.
  status = text.Text();
  return hr;
}

// Late binding: every call by name through IDispatch::Invoke, strings and arrays
// by reference as a compiled host passes them.
class LateCaller {
 public:
  // The pointer is borrowed without a reference of its own, so the caller must keep the object
  // alive while this helper is in use.
  explicit LateCaller(IDispatch* object) : m_Object(object) {}
  HRESULT Call(const wchar_t* name, WORD flags, std::vector<VARIANT> args) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = m_Object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) return hr;
    // Invoke expects the arguments last to first: for SetProgramVar(name, value) the first element
    // has to be the value.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    // A property put must name its single argument with DISPID_PROPERTYPUT; a method call passes
    // no named arguments.
    DISPID put = DISPID_PROPERTYPUT;
    if (flags == DISPATCH_PROPERTYPUT) {
      params.rgdispidNamedArgs = &put;
      params.cNamedArgs = 1;
    }
    EXCEPINFO exception{};
    hr = m_Object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, nullptr, &exception, nullptr);
    if (hr == DISP_E_EXCEPTION) hr = exception.scode;  // the member's own code
    // The caller of Invoke owns these strings. They are null when no exception was filled in, as
    // the structure starts zeroed, and SysFreeString accepts null.
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
    return hr;
  }
  static VARIANT Ref(BSTR* value) {
    VARIANT v;
    VariantInit(&v);
    // A by-reference variant holds just the address of the caller's string. The caller goes on
    // owning it, which is why Call does not clear its arguments, and the string must outlive the
    // call.
    V_VT(&v) = VT_BYREF | VT_BSTR;
    V_BSTRREF(&v) = value;
    return v;
  }
  static VARIANT Ref(SAFEARRAY** value) {
    VARIANT v;
    VariantInit(&v);
    // Feature list, kit list and pin table all pass through here, so each has to be an array of
    // BSTR.
    V_VT(&v) = VT_BYREF | VT_ARRAY | VT_BSTR;
    V_ARRAYREF(&v) = value;
    return v;
  }

 private:
  IDispatch* m_Object;
};

HRESULT RunLate(IDispatch* c, const Case& k, const Inputs& in, bool hasPins, bool hasSwitch, bool hasExtended,
                std::string& status) {
  // Late-bound names are resolved at run time, so plain flags stand in for the `if constexpr`
  // branches of RunEarly. They correspond to its v2, v3 and v4.
  LateCaller call(c);
  VARIANT level;
  VariantInit(&level);
  V_VT(&level) = VT_I4;
  V_I4(&level) = k.level;
  VARIANT yes;
  VariantInit(&yes);
  V_VT(&yes) = VT_BOOL;
  // It has to be VARIANT_TRUE: the warnings switch takes a plain 1 as false.
  V_BOOL(&yes) = VARIANT_TRUE;
  HRESULT hr = call.Call(L"LogLevel", DISPATCH_PROPERTYPUT, {level});
  if (hr == S_OK && hasSwitch && k.warningsAsErrors) hr = call.Call(L"WarningsAsErrors", DISPATCH_PROPERTYPUT, {yes});
  if (hr == S_OK && hasExtended && k.noFeatureCodeAsError)
    hr = call.Call(L"NoFeatureCodeAsError", DISPATCH_PROPERTYPUT, {yes});
  Bstr master(in.master);
  if (hr == S_OK) hr = call.Call(L"SetQELFileName", DISPATCH_METHOD, {LateCaller::Ref(master.Ref())});
  if (hr == S_OK && hasExtended && !k.kits.empty()) {
    SafeArray kits(MakeList(k.kits));
    hr = call.Call(L"SetFeatureKitList", DISPATCH_METHOD, {LateCaller::Ref(kits.Ref())});
  }
  SafeArray features(MakeList(k.features));
  if (hr == S_OK) hr = call.Call(L"SetFeatureList", DISPATCH_METHOD, {LateCaller::Ref(features.Ref())});
  for (const auto& variable : k.variables) {
    Bstr name(variable.first), value(variable.second);
    if (hr == S_OK)
      hr = call.Call(L"SetProgramVar", DISPATCH_METHOD, {LateCaller::Ref(name.Ref()), LateCaller::Ref(value.Ref())});
  }
  if (hr == S_OK && hasPins && !k.pins.empty()) {
    SafeArray table(MakeTable(in.pins));
    hr = call.Call(L"SetFloatingPins", DISPATCH_METHOD, {LateCaller::Ref(table.Ref())});
  }
  Bstr programName(k.programName), output(in.output), text, options(k.options);
  if (hr == S_OK) hr = call.Call(L"SetProgramName", DISPATCH_METHOD, {LateCaller::Ref(programName.Ref())});
  if (hr == S_OK) hr = call.Call(L"SetSaveFileName", DISPATCH_METHOD, {LateCaller::Ref(output.Ref())});
  if (hr == S_OK) {
    // The same choice as in RunEarly: CompileEx wherever the class has it, otherwise Compile.
    if (hasExtended)
      hr = call.Call(L"CompileEx", DISPATCH_METHOD, {LateCaller::Ref(text.Ref()), LateCaller::Ref(options.Ref())});
    else
      hr = call.Call(L"Compile", DISPATCH_METHOD, {LateCaller::Ref(text.Ref())});
  }
  status = text.Text();
  return hr;
}

// Reads the log through IDispatch for either binding, so one routine serves all interfaces. The
// variant starts out empty, and if Invoke delivers no string the result is an empty text.
std::string ReadLog(IUnknown* object) {
  Ptr<IDispatch> dispatch;
  if (FAILED(object->QueryInterface(IID_IDispatch, dispatch.OutVoid()))) return std::string();
  LPOLESTR names[] = {const_cast<LPOLESTR>(L"Log")};
  DISPID id = 0;
  dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT log;
  VariantInit(&log);
  dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &log, nullptr, nullptr);
  std::string text = V_VT(&log) == VT_BSTR ? FromBstr(V_BSTR(&log)) : std::string();
  // Releases the string that Invoke returned, after its text has been converted.
  VariantClear(&log);
  return text;
}

// Runs one case from start to finish: finds the class, reads the inputs and qelc's results,
// creates the object, compiles and compares. A missing precondition fails a check and leaves this
// case only; the cases after it still run.
void RunCase(const Case& k, const std::string& workDir) {
  const std::string where = "case " + k.name;
  const InterfaceShape* shape = nullptr;
  for (const InterfaceShape& s : Interfaces())
    if (Utf8(s.className) == k.className) shape = &s;
  if (!Check(shape != nullptr, where + " names a class", k.className)) return;
  // The version is the class's place in Interfaces(), counted from 1. That list must stay in the
  // order of the interfaces, because this number decides which one is asked for and which members
  // are called.
  const int version = static_cast<int>(shape - &Interfaces()[0]) + 1;
  // RunEarly and RunLate silently pass over inputs that the class has no member for. Without this
  // check such a case would show up only as a puzzling difference from qelc's output.
  if (!Check((version >= 4 || (k.kits.empty() && k.options.empty() && !k.noFeatureCodeAsError)) &&
                 (version >= 3 || !k.warningsAsErrors) && (version >= 2 || k.pins.empty()),
             where + " only uses members its class has"))
    return;

  Inputs in;
  // The log quotes file paths, so these texts must match the ones given to qelc to the letter,
  // separators included.
  const std::string dir = workDir + "/" + k.dir;
  in.master = dir + "/" + BaseName(k.master);
  in.output = dir + "/" + k.name + ".zrf";
  if (!k.pins.empty()) {
    std::string csv;
    if (!Check(ReadFileBytes(dir + "/" + BaseName(k.pins), csv), where + " floating-pin table readable")) return;
    try {
      in.pins = qelc::ParseCsv(csv);
    } catch (const std::exception& e) {
      // The exception becomes a failed check instead of ending the client. The cast to void drops
      // the result of Check, since this function returns nothing.
      return void(Check(false, where + " floating-pin table parses", e.what()));
    }
  }
  std::string expectedOutput, expectedLog, expectedStatus;
  const std::string expected = workDir + "/expected/" + k.name;
  // For a blocked output no expected .zrf is asked for, but the log and the status file must be
  // there in every case.
  if (!Check((k.blockedOutput || ReadFileBytes(expected + ".zrf", expectedOutput)) &&
                 ReadFileBytes(expected + ".log", expectedLog) && ReadFileBytes(expected + ".status", expectedStatus),
             where + " qelc's results are there", expected))
    return;
  // Line ends after the status in qelc's file are not part of the text, so they are removed before
  // the comparison. The log is compared without any such trimming.
  while (!expectedStatus.empty() && (expectedStatus.back() == '\n' || expectedStatus.back() == '\r'))
    expectedStatus.pop_back();
  // A file of an earlier run is there to be replaced; a blocked output is a
  // directory the test script made.
  if (!k.blockedOutput) WriteFileBytes(in.output, "stale output of an earlier compile\n");

  Ptr<IUnknown> object;
  if (!CheckHr(CoCreateInstance(*shape->clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.OutVoid()), S_OK,
               where + " object created"))
    return;
  // A connected sink, which must not hear anything during the compile.
  CountingSink sink(true, DIID__IQELCompilerEvents);
  Ptr<IConnectionPointContainer> container;
  Ptr<IConnectionPoint> point;
  // Advise hands back this number, and Unadvise needs it to end the same connection.
  DWORD cookie = 0;
  if (SUCCEEDED(object.As(IID_IConnectionPointContainer, container)))
    container->FindConnectionPoint(DIID__IQELCompilerEvents, point.Out());
  Check(point && SUCCEEDED(point->Advise(&sink, &cookie)), where + " sink connected");

  std::string status;
  HRESULT hr = E_FAIL;
  if (k.binding == "late") {
    Ptr<IDispatch> dispatch;
    object.As(IID_IDispatch, dispatch);
    // The three comparisons are the run-time form of v2, v3 and v4: pins from version 2, the
    // warnings switch from 3, kits and options from 4.
    hr = RunLate(dispatch.Get(), k, in, version >= 2, version >= 3, version >= 4, status);
  } else if (version == 1) {
    Ptr<IQELCompiler> c;
    object.As(IID_IQELCompiler, c);
    // If the object does not offer the interface, E_NOINTERFACE is reported as the result of the
    // compile and no call is made through a null pointer.
    hr = c ? RunEarly(c.Get(), k, in, status) : E_NOINTERFACE;
  } else if (version == 2) {
    Ptr<IQELCompiler2> c;
    object.As(IID_IQELCompiler2, c);
    hr = c ? RunEarly(c.Get(), k, in, status) : E_NOINTERFACE;
  } else if (version == 3) {
    Ptr<IQELCompiler3> c;
    object.As(IID_IQELCompiler3, c);
    hr = c ? RunEarly(c.Get(), k, in, status) : E_NOINTERFACE;
  } else {
    Ptr<IQELCompiler4> c;
    object.As(IID_IQELCompiler4, c);
    hr = c ? RunEarly(c.Get(), k, in, status) : E_NOINTERFACE;
  }
  // Nothing here clears the log, so it covers every call since the object was created, the setters
  // as well as the compile.
  const std::string log = ReadLog(object.Get());
  const std::string binding = " (" + k.binding + "-bound " + k.className + ")";
  Check(log == expectedLog, where + " log is qelc's", FirstDifference(expectedLog, log));
  if (k.blockedOutput) {
    // qelc printed no status; the log's last line carries the save's code, which
    // must be the same code on both platforms.
    Check(FAILED(hr), where + " save fails" + binding, Hex(hr));
    Check(status.empty() && expectedStatus.empty(), where + " no status text", status);
  } else {
    CheckHr(hr, S_OK, where + " compiles" + binding);
    Check(status == expectedStatus, where + " status text is qelc's", status);
    std::string output;
    const bool written = ReadFileBytes(in.output, output);
    // The stale text written earlier would fail this comparison, so a compile that reports success
    // without saving is caught.
    Check(written && output == expectedOutput, where + " output file is qelc's",
          written ? FirstDifference(expectedOutput, output) : "no output file");
  }
  // The sink is a local object, so the connection has to end before it goes out of scope. The
  // count is read last, so it also covers any call made up to and during Unadvise.
  if (point) point->Unadvise(cookie);
  Check(sink.Calls() == 0, where + " the connected sink heard nothing");
}

}  // namespace

// A cases file that cannot be read or parsed ends the group at once, so no case runs from a file
// with a fault in it.
void CompileCaseTests(const std::string& casesFile, const std::string& workDir) {
  BeginGroup("whole compiles against qelc");
  std::string text, error;
  std::vector<Case> cases;
  if (!Check(ReadFileBytes(casesFile, text), "cases file readable", casesFile)) return;
  if (!Check(ParseCases(text, cases, error), "cases file parses", error)) return;
  // An empty list counts as a failure; otherwise a file without cases would pass with nothing
  // compared.
  Check(!cases.empty(), "cases file has cases");
  for (const Case& k : cases)
    if (k.binding != "script") RunCase(k, workDir);  // the scripts compile those
}

}  // namespace client
