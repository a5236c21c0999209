// The members called through the function tables: defaults and switches, text and
// array conversion in both directions, results passed through unchanged, no error
// information attached, and two objects that do not share a session.
#include "Tests.h"

#include "Harness.h"
#include "ZRQELCompiler.h"

namespace client {

namespace {

// When creation fails the pointer comes back empty, so every caller tests it and returns before
// calling a member through it.
Ptr<IQELCompiler4> NewCompiler4() {
  Ptr<IQELCompiler4> compiler;
  CheckHr(CoCreateInstance(CLSID_QELCompiler4, nullptr, CLSCTX_INPROC_SERVER, IID_IQELCompiler4, compiler.OutVoid()),
          S_OK, "QELCompiler4 created");
  return compiler;
}

// A failed read gives "<no log>" and not an empty string. Otherwise the ClearLog check in
// Defaults, which wants an empty log, would also pass when get_Log itself fails.
std::string LogOf(IQELCompiler4* compiler) {
  Bstr log;
  if (FAILED(compiler->get_Log(log.Out()))) return "<no log>";
  return log.Text();
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

void Defaults() {
  Ptr<IQELCompiler4> c = NewCompiler4();
  if (!c) return;
  // Both variables start with values that the checks below must not find: LEVEL_DEBUG instead of
  // LEVEL_ERROR, and 5, which is neither VARIANT_FALSE (0) nor VARIANT_TRUE (-1). A getter that
  // returns S_OK without storing anything is therefore caught.
  QELLOGLEVEL level = LEVEL_DEBUG;
  VARIANT_BOOL flag = 5;
  CheckHr(c->get_LogLevel(&level), S_OK, "LogLevel read");
  Check(level == LEVEL_ERROR, "a new object's LogLevel is 0");
  c->get_WarningsAsErrors(&flag);
  Check(flag == VARIANT_FALSE, "a new object's WarningsAsErrors is false");
  // The previous getter left 0 here, the very value expected next, so the flag is spoiled again
  // before the second switch is read.
  flag = 5;
  c->get_NoFeatureCodeAsError(&flag);
  Check(flag == VARIANT_FALSE, "a new object's NoFeatureCodeAsError is false");
  Bstr log;
  CheckHr(c->get_Log(log.Out()), S_OK, "Log read");
  // SysStringLen also returns 0 for a null BSTR, so the pointer is tested first: the log must be
  // an allocated string of length zero.
  Check(log.Get() && SysStringLen(log.Get()) == 0, "a new object's Log is an empty string");

  c->put_LogLevel(static_cast<QELLOGLEVEL>(7));
  c->get_LogLevel(&level);
  Check(level == 7, "LogLevel stores 7 unchecked");

  // Only VARIANT_TRUE (-1) counts as true when written. The rows expect -1 to read back as -1, 1
  // to read back as 0, and 0 to read back as 0, for both switches.
  struct {
    VARIANT_BOOL written;
    VARIANT_BOOL read;
  } const switches[] = {{VARIANT_TRUE, VARIANT_TRUE}, {1, VARIANT_FALSE}, {VARIANT_FALSE, VARIANT_FALSE}};
  for (const auto& s : switches) {
    CheckHr(c->put_WarningsAsErrors(s.written), S_OK, "WarningsAsErrors write");
    c->get_WarningsAsErrors(&flag);
    Check(flag == s.read, "WarningsAsErrors written " + std::to_string(s.written) + " reads " + std::to_string(s.read),
          std::to_string(flag));
    CheckHr(c->put_NoFeatureCodeAsError(s.written), S_OK, "NoFeatureCodeAsError write");
    c->get_NoFeatureCodeAsError(&flag);
    Check(flag == s.read,
          "NoFeatureCodeAsError written " + std::to_string(s.written) + " reads " + std::to_string(s.read),
          std::to_string(flag));
  }

  CheckHr(c->ClearLog(), S_OK, "ClearLog");
  Check(LogOf(c.Get()).empty(), "ClearLog empties the log");
}

void Text(const std::string& workDir) {
  Ptr<IQELCompiler4> c = NewCompiler4();
  if (!c) return;
  // The expected texts below contain INFO lines as well as errors, so the level is raised from a
  // new object's LEVEL_ERROR before anything is logged.
  c->put_LogLevel(LEVEL_ALL);

  // A BSTR's text ends at its first NUL, whatever its length prefix says.
  Bstr embedded(std::wstring(L"first.zrf\0second.zrf", 20));
  // The explicit length 20 is 9 characters for "first.zrf", 1 for the NUL and 10 for "second.zrf".
  // Without it the wide string would already end at the NUL, and the check below would prove
  // nothing about the member.
  CheckHr(c->SetSaveFileName(embedded.Ref()), S_OK, "SetSaveFileName with an embedded NUL");
  std::string log = LogOf(c.Get());
  // The quote straight after first.zrf shows where the name was cut, and the search for "second"
  // shows that the rest turns up nowhere else in the log.
  Check(Contains(log, "Output file name set to 'first.zrf'\r\n") && !Contains(log, "second"),
        "text ends at the first NUL", log);

  // A null BSTR is the empty text; so is a null pointer to one.
  c->ClearLog();
  Bstr null;
  CheckHr(c->SetSaveFileName(null.Ref()), S_OK, "SetSaveFileName with a null BSTR");
  CheckHr(c->SetSaveFileName(nullptr), S_OK, "SetSaveFileName with a null pointer");
  log = LogOf(c.Get());
  // The same two lines appear twice, once for each call, so both kinds of null must behave alike.
  // The missing directory is only logged: both calls still return S_OK.
  Check(log == "INFO   :  Output file name set to ''\r\n**ERROR:  Output directory '' not found\r\n"
               "INFO   :  Output file name set to ''\r\n**ERROR:  Output directory '' not found\r\n",
        "a null string is the empty text", log);

  // Text outside ASCII goes in as UTF-16 and comes back unchanged.
  c->ClearLog();
  // On Windows, where wchar_t has 16 bits, the last character before ".zrf" takes two units (a
  // surrogate pair), while the other non-ASCII ones take one each. Both forms are covered.
  const std::wstring name = L"/Pr\u00fcfung-\u6d4b\u8bd5-\U0001F50C.zrf";
  Bstr wide(std::wstring(Wide(workDir)) + name);
  c->SetSaveFileName(wide.Ref());
  Bstr wideLog;
  c->get_Log(wideLog.Out());
  // The log is compared as wide text, without the narrow conversion of LogOf in between, and over
  // its full BSTR length, so stray characters at the end would show. The exact match also allows
  // no "not found" line, so workDir must exist.
  std::wstring logText(wideLog.Get(), SysStringLen(wideLog.Get()));
  Check(logText == L"INFO   :  Output file name set to '" + Wide(workDir) + name + L"'\r\n",
        "non-ASCII text survives the round trip", Utf8(logText));
}

void Arrays(const std::string& master) {
  Ptr<IQELCompiler4> c = NewCompiler4();
  if (!c) return;
  c->put_LogLevel(LEVEL_ALL);
  Bstr path(master);
  // The feature codes expected below come from this program's catalogue, so without it the
  // remaining checks would only add follow-on failures.
  if (!CheckHr(c->SetQELFileName(path.Ref()), S_OK, "the master program loads")) return;

  // GetFeatureList replaces whatever array the caller passes.
  SafeArray codes(MakeList({"old", "array"}, 3));
  // Kept only to compare addresses after the call; nothing is read through it. The array passed in
  // has two other codes and lower bound 3, so leaving it in place would fail the content and bound
  // checks too.
  SAFEARRAY* old = codes.Get();
  CheckHr(c->GetFeatureList(codes.Ref()), S_OK, "GetFeatureList");
  std::vector<std::string> items;
  // Starts at -1 so that an untouched variable cannot pass for the expected bound 0.
  LONG lower = -1;
  Check(codes.Get() != old, "GetFeatureList replaces the caller's array");
  const bool read = ReadList(codes.Get(), items, &lower);
  Check(read && lower == 0 && items == std::vector<std::string>{"F_BASE", "F_OPT", "F_X"},
        "GetFeatureList gives the catalogue from index 0", std::to_string(items.size()) + " codes");
  SafeArray none;
  CheckHr(c->GetFeatureList(none.Ref()), S_OK, "GetFeatureList into no array");
  Check(ReadList(none.Get(), items) && items.size() == 3, "GetFeatureList makes a new array");
  // A missing place for the result gives E_POINTER here, whereas the setters below answer a null
  // pointer with E_INVALIDARG.
  CheckHr(c->GetFeatureList(nullptr), E_POINTER, "GetFeatureList without a place for the array");

  // Host arrays keep their lower bounds; arrays of other element types are refused.
  SafeArray fromFive(MakeList({"f_opt"}, 5));
  c->ClearLog();
  // The only code sits at index 5, so a reader that started at 0 would not find it. The log is
  // compared whole and shows the code in lower case, just as it was passed.
  CheckHr(c->SetFeatureList(fromFive.Ref()), S_OK, "SetFeatureList with lower bound 5");
  Check(LogOf(c.Get()) == "INFO   :  Selecting features:\r\nINFO   :  f_opt\r\n", "the codes of the array are read",
        LogOf(c.Get()));
  // The bound holds the element count first and the lower bound second: two numbers from index 0.
  // The array is valid in itself, so its element type is what gets refused.
  SAFEARRAYBOUND bound{2, 0};
  SafeArray numbers(SafeArrayCreate(VT_I4, 1, &bound));
  CheckHr(c->SetFeatureList(numbers.Ref()), E_INVALIDARG, "SetFeatureList refuses an array of numbers");
  CheckHr(c->SetFeatureKitList(numbers.Ref()), E_INVALIDARG, "SetFeatureKitList refuses an array of numbers");
  // This array is also one-dimensional, yet the result is E_INVALIDARG and not the E_FAIL expected
  // for the flat list further down: the element type is judged before the dimensions.
  CheckHr(c->SetFloatingPins(numbers.Ref()), E_INVALIDARG, "SetFloatingPins refuses an array of numbers");
  SafeArray missing;
  // Here the pointer is valid but the array it leads to is null; the next call passes no pointer
  // at all. Both must be refused in the same way.
  CheckHr(c->SetFeatureList(missing.Ref()), E_INVALIDARG, "SetFeatureList refuses no array");
  CheckHr(c->SetFeatureList(nullptr), E_INVALIDARG, "SetFeatureList refuses a null pointer");

  SafeArray table(MakeTable({{"PA", "W5", "J1", "PX"}, {"PB", "W20", "J2", "P5"}}, 1, 1));
  CheckHr(c->SetFloatingPins(table.Ref()), S_OK, "SetFloatingPins takes a two-dimensional table");
  SafeArray flat(MakeList({"PA", "W5", "J1", "PX"}));
  c->ClearLog();
  // A flat list of strings passes the element type test and fails later, with E_FAIL and a reason
  // in the log. The log was cleared just before, so the message must come from this call.
  CheckHr(c->SetFloatingPins(flat.Ref()), E_FAIL, "SetFloatingPins refuses a one-dimensional array");
  Check(Contains(LogOf(c.Get()), "Floating Pin Array must be two-dimensional."), "the refusal is the session's",
        LogOf(c.Get()));
}

void Results(const std::string& master) {
  Ptr<IQELCompiler4> c = NewCompiler4();
  if (!c) return;
  // The session's code comes back as the member's result, and the status text is
  // left as the host passed it when the compile fails.
  Bstr status(std::string("untouched"));
  HRESULT hr = c->Compile(status.Ref());
  Check(FAILED(hr), "Compile without a master program fails", Hex(hr));
  Check(status.Text() == "untouched", "a failed compile leaves the status text", status.Text());
  // GetErrorInfo reads the calling thread's current error object and returns S_FALSE when there is
  // none, so it has to follow the failed Compile directly. An object it does hand out belongs to
  // the caller, hence the Release.
  IErrorInfo* info = nullptr;
  CheckHr(GetErrorInfo(0, &info), S_FALSE, "no error information is attached to a failure");
  if (info) info->Release();

  Bstr absent(std::string("Z:\\does\\not\\exist.qel"));
  CheckHr(c->SetQELFileName(absent.Ref()), STG_E_FILENOTFOUND, "a missing master program gives STG_E_FILENOTFOUND");
  Check(Contains(LogOf(c.Get()), "**ERROR:  QEL Source file not found\r\n"), "and the log says so", LogOf(c.Get()));
  Bstr options(std::string("as"));  // 's' without its separator character
  Bstr path(master);
  // A good program is loaded after the missing one, so that the failure of CompileEx can be put
  // down to the option text and not to an absent program.
  c->SetQELFileName(path.Ref());
  CheckHr(c->CompileEx(status.Ref(), options.Ref()), STG_E_INVALIDFLAG, "a bad option text gives STG_E_INVALIDFLAG");
}

// Both objects load the same program and use the same output name, but only the first selects a
// feature. With a shared session, that selection or its log lines would show up in the second
// object.
void TwoObjects(const std::string& master, const std::string& workDir) {
  Ptr<IQELCompiler4> first = NewCompiler4(), second = NewCompiler4();
  if (!first || !second) return;
  Bstr path(master), output(workDir + "/two-objects.zrf");
  for (IQELCompiler4* c : {first.Get(), second.Get()}) {
    c->SetQELFileName(path.Ref());
    c->SetSaveFileName(output.Ref());
  }
  // Raising the levels and clearing the logs after the set-up leaves only the lines of the steps
  // below, which the whole-text comparison at the end relies on.
  first->put_LogLevel(LEVEL_ALL);
  second->put_LogLevel(LEVEL_ALL);
  first->ClearLog();
  second->ClearLog();
  SafeArray codes(MakeList({"F_BASE"}));
  CheckHr(first->SetFeatureList(codes.Ref()), S_OK, "the first object selects a feature");
  Bstr status;
  // This must run after the first object's selection, or there would be nothing that could leak
  // across.
  HRESULT hr = second->Compile(status.Ref());
  Check(FAILED(hr), "the second object has no features selected", Hex(hr));
  Check(!Contains(LogOf(second.Get()), "Selecting features:") && Contains(LogOf(second.Get()), "**ERROR:"),
        "the second object's log has its own failure only", LogOf(second.Get()));
  // Read after the second object's Compile, so an error line that strayed from there into this log
  // would break the exact match.
  Check(LogOf(first.Get()) == "INFO   :  Selecting features:\r\nINFO   :  F_BASE\r\n",
        "the first object's log has its own lines only", LogOf(first.Get()));
}

}  // namespace

// Each group creates its own compiler objects, so no level, selection or log carries over from one
// group to the next.
void MemberTests(const std::string& dataDir, const std::string& workDir) {
  const std::string master = dataDir + "/full-master.qel";
  BeginGroup("defaults and switches");
  Defaults();
  BeginGroup("text conversion");
  Text(workDir);
  BeginGroup("array conversion");
  Arrays(master);
  BeginGroup("results");
  Results(master);
  BeginGroup("two objects");
  TwoObjects(master, workDir);
}

}  // namespace client
