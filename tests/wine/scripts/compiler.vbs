' Drives the compiler as an operator's script does: by program identifier, through
' IDispatch, with plain VBScript variables and arrays.
'
'   cscript //nologo compiler.vbs MASTER OUTPUT PINS_CSV LOG_FILE STATUS_FILE
'
' Compiles the case script-variant of tests/wine/cases.txt (the same inputs, in the
' order qelc passes them) and writes its log and status text to LOG_FILE and
' STATUS_FILE as UTF-16, which wine-test.sh compares with qelc's. Then checks the
' members' behaviour towards a script. Prints "N passed, N failed".
Option Explicit

Dim passed, failed
passed = 0
failed = 0

Sub Check(condition, what)
    If condition Then
        passed = passed + 1
    Else
        failed = failed + 1
        WScript.Echo "FAILED [vbscript] " & what
    End If
End Sub

Function Has(text, part)
    Has = InStr(1, text, part, vbBinaryCompare) > 0
End Function

Sub WriteText(path, text)
    Dim fso, stream
    Set fso = CreateObject("Scripting.FileSystemObject")
    Set stream = fso.CreateTextFile(path, True, True)
    stream.Write text
    stream.Close
End Sub

' The floating-pin table of a CSV file without quoted fields: one row a line,
' four columns, rows along the first dimension.
Function ReadPins(path)
    Dim fso, stream, lines, rows, r, c, cells, table
    Set fso = CreateObject("Scripting.FileSystemObject")
    Set stream = fso.OpenTextFile(path, 1)
    lines = Split(Replace(stream.ReadAll, vbCr, ""), vbLf)
    stream.Close
    rows = 0
    For r = 0 To UBound(lines)
        If Len(lines(r)) > 0 Then rows = rows + 1
    Next
    ReDim table(rows - 1, 3)
    rows = 0
    For r = 0 To UBound(lines)
        If Len(lines(r)) > 0 Then
            cells = Split(lines(r), ",")
            For c = 0 To 3
                table(rows, c) = cells(c)
            Next
            rows = rows + 1
        End If
    Next
    ReadPins = table
End Function

Dim master, output, c, status, feats, kits, pins, ctn, list, text, i
master = WScript.Arguments(0)
output = WScript.Arguments(1)

' ---- the whole variant ----
Set c = CreateObject("ZRQELCompiler.QELCompiler4")
c.LogLevel = 2
c.NoFeatureCodeAsError = True
c.SetQELFileName master
kits = Array("F_X")
c.SetFeatureKitList kits
feats = Array("f_base", "F_OPT")
c.SetFeatureList feats
ctn = "script value"
c.SetProgramVar "$CTN", ctn
c.SetProgramVar "$PRT", "PN-" & 300
pins = ReadPins(WScript.Arguments(2))
c.SetFloatingPins pins
c.SetProgramName "Door harness"
c.SetSaveFileName output
status = Empty
c.CompileEx status, "a"
Check VarType(status) = vbString, "CompileEx leaves the status text in the variable"
Check Has(status, "Compile complete"), "the status text is the summary: " & status
Check Has(c.Log, status), "the log ends with the status text"
WriteText WScript.Arguments(3), c.Log
WriteText WScript.Arguments(4), status
Check UBound(feats) = 1 And feats(0) = "f_base", "the feature array is the caller's, unchanged"

' ---- GetFeatureList into a variable ----
Dim c2
Set c2 = CreateObject("ZRQELCompiler.QELCompiler4")
c2.LogLevel = 2
c2.SetQELFileName master
c2.GetFeatureList list
Check IsArray(list), "GetFeatureList leaves an array in an Empty variable"
If IsArray(list) Then
    text = ""
    For i = LBound(list) To UBound(list)
        text = text & list(i) & ";"
    Next
    Check text = "F_BASE;F_OPT;F_X;", "the array holds the catalogue's codes: " & text
    Check VarType(list(0)) = vbString, "its elements are strings"
End If
list = Array("stale", "stale", "stale", "stale", "stale")
c2.GetFeatureList list
Check UBound(list) = 2, "GetFeatureList replaces an array the variable held"
Dim got
got = c2.GetFeatureList()
Check IsArray(got), "GetFeatureList() gives the list as its value"

' ---- a failing compile raises and leaves the status variable alone ----
On Error Resume Next
status = "kept"
c2.SetSaveFileName output & ".failed"
c2.CompileEx status, "a"
Check Err.Number <> 0, "CompileEx without features raises an error"
Check status = "kept", "a failing compile leaves the status variable alone"
Check Has(c2.Log, "**ERROR:  "), "the failed compile left an error line"
Err.Clear

' ---- what a script can get wrong: each a type mismatch before any member runs ----
Dim flat, nested, before
flat = Array("F_BASE", "W5", "J1", "PX")
before = c2.Log
c2.SetFloatingPins flat
Check Err.Number = 13, "a one-dimensional table is a type mismatch (" & Err.Number & ")"
Err.Clear
Dim square(1, 1)
c2.SetFeatureList square
Check Err.Number = 13, "a two-dimensional feature list is a type mismatch (" & Err.Number & ")"
Err.Clear
nested = Array("F_BASE", Array("F_OPT"))
c2.SetFeatureList nested
Check Err.Number = 13, "an element that is an array is a type mismatch (" & Err.Number & ")"
Err.Clear
c2.SetFeatureList c2
Check Err.Number = 13, "an object for an array is a type mismatch (" & Err.Number & ")"
Err.Clear
c2.SetQELFileName Array("x")
Check Err.Number = 13, "an array for a string is a type mismatch (" & Err.Number & ")"
Err.Clear
Check c2.Log = before, "no refused call reached the compiler"
' Numbers and dates are strings to a string parameter.
c2.SetProgramVar "$N", 42
Check Err.Number = 0 And Has(c2.Log, "$N"), "a number is converted for a string parameter"
Err.Clear
c2.CompileEx "", "s"
Check Err.Number <> 0, "CompileEx with a bad option text fails"
Err.Clear
On Error GoTo 0

c2.ClearLog
Check c2.Log = "", "ClearLog empties the log"

' ---- an older class has only its own interface's members ----
Dim c3
Set c3 = CreateObject("ZRQELCompiler.QELCompiler3.1")
c3.WarningsAsErrors = True
Check c3.WarningsAsErrors = True, "QELCompiler3 has WarningsAsErrors"
On Error Resume Next
c3.NoFeatureCodeAsError = True
Check Err.Number = 438, "QELCompiler3 has no NoFeatureCodeAsError"
Err.Clear
On Error GoTo 0

WScript.Echo passed & " passed, " & failed & " failed"
If failed > 0 Then WScript.Quit 1
