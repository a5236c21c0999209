// Drives the compiler from JScript: by program identifier, through IDispatch, with
// the scalar members only (JScript cannot build SAFEARRAY(BSTR) arguments). JScript
// passes every argument by value, so string variables reach BSTR* parameters.
//
//   cscript //nologo compiler.js MASTER OUTPUT
//
// Prints "N passed, N failed".
var passed = 0, failed = 0;

function check(condition, what) {
  if (condition) {
    passed++;
  } else {
    failed++;
    WScript.Echo("FAILED [jscript] " + what);
  }
}

function has(text, part) {
  return text.indexOf(part) >= 0;
}

// The result code of a failed call, as an unsigned hexadecimal text.
function code(e) {
  var n = e.number < 0 ? e.number + 0x100000000 : e.number;
  return "0x" + n.toString(16).toUpperCase();
}

var master = WScript.Arguments(0), output = WScript.Arguments(1);
var c = new ActiveXObject("ZRQELCompiler.QELCompiler4");
check(c.LogLevel === 0, "a new object's LogLevel is 0");
check(c.WarningsAsErrors === false, "a new object's WarningsAsErrors is false");
check(c.Log === "", "a new object's Log is empty");

c.LogLevel = 3;
check(c.LogLevel === 3, "LogLevel reads back 3");
c.WarningsAsErrors = true;
check(c.WarningsAsErrors === true, "WarningsAsErrors reads back true");
c.WarningsAsErrors = false;

c.SetQELFileName(master);
check(has(c.Log, "INFO   :  QEL File '" + master + "' successfully loaded\r\n"), "the master program loads");
c.SetProgramVar("$PRT", "PN-7");
c.SetSaveFileName(output);
check(has(c.Log, "INFO   :  Output file name set to '" + output + "'\r\n"), "the output name is set");

var status = "before";
try {
  c.Compile(status);
  check(false, "Compile without features fails");
} catch (e) {
  check(code(e) === "0x80004005", "Compile without features fails with E_FAIL (" + code(e) + ")");
}
check(status === "before", "a script's string argument is a copy");

try {
  c.CompileEx(status, "s");
  check(false, "CompileEx with a bad option text fails");
} catch (e) {
  check(code(e) === "0x800300FF", "CompileEx with a bad option text fails with STG_E_INVALIDFLAG (" + code(e) + ")");
}

try {
  c.SetFeatureList(["F_BASE"]);
  check(false, "a script array is refused");
} catch (e) {
  check(true, "a script array is refused");
}

c.ClearLog();
check(c.Log === "", "ClearLog empties the log");

var first = new ActiveXObject("ZRQELCompiler.QELCompiler");
try {
  first.WarningsAsErrors = true;
  check(false, "QELCompiler has no WarningsAsErrors");
} catch (e) {
  check(true, "QELCompiler has no WarningsAsErrors");
}

WScript.Echo(passed + " passed, " + failed + " failed");
WScript.Quit(failed > 0 ? 1 : 0);
