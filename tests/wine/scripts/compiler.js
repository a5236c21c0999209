// Drives the compiler from JScript: by program identifier, through IDispatch, with
// JScript arrays and variables.
//
//   cscript //nologo compiler.js MASTER OUTPUT PINS_CSV LOG_FILE STATUS_FILE
//
// Compiles the case script-variant of tests/wine/cases.txt (the same inputs, in the
// order qelc passes them) and writes its log and status text to LOG_FILE and
// STATUS_FILE as UTF-16, which wine-test.sh compares with qelc's. JScript passes
// every argument by value, so the status and the feature list come back as the
// calls' values. Prints "N passed, N failed".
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

// Runs `body`, which must throw; gives the code it threw, or "none".
function thrown(body) {
  try {
    body();
  } catch (e) {
    return code(e);
  }
  return "none";
}

var fso = new ActiveXObject("Scripting.FileSystemObject");

function writeText(path, text) {
  var stream = fso.CreateTextFile(path, true, true);
  stream.Write(text);
  stream.Close();
}

// The floating-pin table of a CSV file without quoted fields: an array of rows.
function readPins(path) {
  var stream = fso.OpenTextFile(path, 1);
  var lines = stream.ReadAll().replace(/\r/g, "").split("\n");
  stream.Close();
  var rows = [];
  for (var i = 0; i < lines.length; i++) {
    if (lines[i].length > 0) rows.push(lines[i].split(","));
  }
  return rows;
}

var args = WScript.Arguments;
var master = args(0), output = args(1);

// ---- the whole variant ----
var c = new ActiveXObject("ZRQELCompiler.QELCompiler4");
c.LogLevel = 2;
c.NoFeatureCodeAsError = true;
c.SetQELFileName(master);
c.SetFeatureKitList(["F_X"]);
var feats = ["f_base", "F_OPT"];
c.SetFeatureList(feats);
c.SetProgramVar("$CTN", "script value");
c.SetProgramVar("$PRT", "PN-" + 300);
c.SetFloatingPins(readPins(args(2)));
c.SetProgramName("Door harness");
c.SetSaveFileName(output);
var status = c.CompileEx("", "a");
check(typeof status === "string", "CompileEx gives the status text as its value");
check(has(status, "Compile complete"), "the status text is the summary: " + status);
var log = c.Log;
check(has(log, status), "the log ends with the status text");
writeText(args(3), log);
writeText(args(4), status);
check(feats.length === 2 && feats[0] === "f_base", "the feature array is the caller's, unchanged");

// ---- GetFeatureList ----
var c2 = new ActiveXObject("ZRQELCompiler.QELCompiler4");
c2.LogLevel = 2;
c2.SetQELFileName(master);
var list = new VBArray(c2.GetFeatureList()).toArray();
check(list.join(";") === "F_BASE;F_OPT;F_X", "GetFeatureList() gives a VBArray of the codes: " + list.join(";"));
var filled = ["stale", "stale", "stale", "stale", "stale"];
c2.GetFeatureList(filled);
check(filled.join(";") === "F_BASE;F_OPT;F_X", "GetFeatureList(array) fills a JScript array: " + filled.join(";"));

// ---- a failing compile throws, and the status variable keeps its value ----
var kept = "kept";
c2.SetSaveFileName(output + ".failed");
var failure = thrown(function () { kept = c2.CompileEx(kept, "a"); });
check(failure === "0x80004005", "CompileEx without features throws E_FAIL (" + failure + ")");
check(kept === "kept", "a failing compile leaves the status variable alone");
check(has(c2.Log, "**ERROR:  "), "the failed compile left an error line");
failure = thrown(function () { c2.CompileEx("", "s"); });
check(failure === "0x800300FF", "CompileEx with a bad option text throws STG_E_INVALIDFLAG (" + failure + ")");

// ---- what a script can get wrong: each a type mismatch before any member runs ----
var before = c2.Log, mismatch = "0x80020005";
var refused = [
  ["a flat array for the table", function () { c2.SetFloatingPins(["F_BASE", "W5", "J1", "PX"]); }],
  ["rows of different lengths", function () { c2.SetFloatingPins([["F_BASE", "W5", "J1", "PX"], ["F_OPT"]]); }],
  ["a row that is no array", function () { c2.SetFloatingPins([["F_BASE", "W5", "J1", "PX"], "F_OPT"]); }],
  ["an element that is an array", function () { c2.SetFeatureList(["F_BASE", ["F_OPT"]]); }],
  ["an object without a length", function () { c2.SetFeatureList({}); }],
  ["a string for an array", function () { c2.SetFeatureKitList("F_X"); }],
  ["an array for a string", function () { c2.SetQELFileName(["x"]); }]
];
for (var i = 0; i < refused.length; i++) {
  var got = thrown(refused[i][1]);
  check(got === mismatch, refused[i][0] + " is a type mismatch (" + got + ")");
}
check(c2.Log === before, "no refused call reached the compiler");

c2.ClearLog();
check(c2.Log === "", "ClearLog empties the log");

var first = new ActiveXObject("ZRQELCompiler.QELCompiler");
check(thrown(function () { first.WarningsAsErrors = true; }) !== "none", "QELCompiler has no WarningsAsErrors");

WScript.Echo(passed + " passed, " + failed + " failed");
WScript.Quit(failed > 0 ? 1 : 0);
