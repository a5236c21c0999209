' Drives the compiler as an operator's script does: by program identifier, through
' IDispatch, with the scalar members only (a script cannot build the string arrays
' that SetFeatureList and friends take).
'
'   cscript //nologo compiler.vbs MASTER OUTPUT
'
' Strings go to the BSTR* parameters as literals or parenthesised expressions: a
' plain variable would be passed by reference as a Variant, which the type library
' refuses with "Type mismatch". Prints "N passed, N failed".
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

Dim master, output, c, c3, status
master = WScript.Arguments(0)
output = WScript.Arguments(1)

Set c = CreateObject("ZRQELCompiler.QELCompiler4")
Check c.LogLevel = 0, "a new object's LogLevel is 0"
Check c.WarningsAsErrors = False, "a new object's WarningsAsErrors is false"
Check c.NoFeatureCodeAsError = False, "a new object's NoFeatureCodeAsError is false"
Check c.Log = "", "a new object's Log is empty"

c.LogLevel = 2
Check c.LogLevel = 2, "LogLevel reads back 2"
c.WarningsAsErrors = True
Check c.WarningsAsErrors = True, "WarningsAsErrors reads back true"
c.WarningsAsErrors = False
c.NoFeatureCodeAsError = True
Check c.NoFeatureCodeAsError = True, "NoFeatureCodeAsError reads back true"
Check Has(c.Log, "TRUE"), "setting NoFeatureCodeAsError is logged"

c.SetQELFileName (master)
Check Has(c.Log, "INFO   :  QEL File '" & master & "' successfully loaded" & vbCrLf), "the master program loads"
c.SetProgramVar "$CTN", "4711"
Check Has(c.Log, "$CTN"), "SetProgramVar with literals"
c.SetSaveFileName (output)
Check Has(c.Log, "INFO   :  Output file name set to '" & output & "'" & vbCrLf), "the output name is set"

' No feature selected: the compile fails, and the log and the error say so.
On Error Resume Next
status = "before"
c.Compile (status)
Check Err.Number <> 0, "Compile without features fails"
Check Has(c.Log, "**ERROR:  "), "the failed compile left an error line"
Err.Clear
c.CompileEx "", "s"
Check Err.Number <> 0, "CompileEx with a bad option text fails"
Err.Clear
c.SetSaveFileName output
Check Err.Number = 13, "a variable for a BSTR* parameter is a type mismatch"
Err.Clear
On Error GoTo 0

c.ClearLog
Check c.Log = "", "ClearLog empties the log"

' An older class has only its own interface's members.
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
