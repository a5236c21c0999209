/*
 * Holds a fixed table of diagnostic codes and gives read-only access to it, either as a pointer
 * range to walk or by looking up one code. Each entry ties a code to a severity, a one-line
 * summary, a longer text that ends with a remedy, and an example input or call. The table has
 * internal linkage, so other source files reach it just through the pointers handed out here.
 * Nothing is built or changed by a call, so the functions need no set-up call and may be used in
 * any order. Entries stand in groups by subject, and a walk over the range meets them in that
 * written order.
 */
#include "qel/DiagnosticCodes.h"

#include <iterator>

namespace qel {

namespace {

// These short constants fill the second field of the table entries, so they have to be declared
// before kCodes. They sit in the unnamed namespace, which keeps such short names from clashing
// with other source files, but they stay visible to the end of this one. An error entry does not
// always stand for a compile that fails: "table-unknown-phase" is one, although its text says that
// every compile passes over the row.
constexpr Severity E = Severity::Error;
// An entry holds one severity, while the text of some codes describes a finding whose weight
// depends on the settings: "unknown-feature" is entered as a warning, yet its text says that it is
// an error under warnings-as-errors. Code that shows a finding should therefore not take the
// severity in the table for the severity of that finding. When the severity of an entry is
// changed, its text has to be read again as well, since several texts say in words whether a
// compile fails.
constexpr Severity W = Severity::Warning;
// Four entries use this level: "positions-unknown" and the three coverage codes for a feature
// code, a phase and a floating-pin row. What they share is that, by their texts, no compile fails
// because of them: they tell how far a check reached or where its findings are placed. The
// coverage ones speak of the set of variants checked, so the same master program can give them
// with one set and not with another.
constexpr Severity N = Severity::Note;

// One entry per code. A new code gets its entry here in the same change that first
// gives it; a test scans the sources for codes without one.
const DiagnosticCodeInfo kCodes[] = {
    // ---- The file as a whole ----
    {"unreadable-file", E, "the master program cannot be read",
     "The file named as the master program does not exist, is not a regular file, or cannot be opened for "
     "reading. Nothing else can be checked or compiled.\n\n"
     "Check the path and the permissions; '-' reads the master program from standard input.",
     "qelc check no-such-file.qel"},
    {"not-well-formed", E, "the master program is not well-formed XML",
     "The master program breaks the XML rules (an unclosed element, a bad character, a wrong encoding), so the "
     "compiler's parser refuses it and no variant compiles. The message names the first fault and its place.\n\n"
     "Fix the XML at the given line and column; the editor that saved the file usually shows the same fault.",
     "<Editor audit=\"1\">\n  <Harness>\n</Editor>   <!-- 'Harness' is never closed -->"},
    {"positions-unknown", N, "findings of a master program with a document type are placed at line 1",
     "A master program with a document type declaration is read by another road that keeps no positions, so "
     "every finding is given at line 1. The findings themselves are complete.\n\n"
     "Remove the document type declaration if you want positions; the compiler does not need it.",
     "<!DOCTYPE Editor [ <!ENTITY v \"1\"> ]>\n<Editor audit=\"&v;\">..."},
    {"out-of-memory", E, "the check ran out of memory",
     "Memory ran out while the master program was read or checked, so the check stopped there. The findings "
     "given before it are real, but others may be missing; none of them is caused by the lack of memory.\n\n"
     "Run the check again with more memory (a larger limit, fewer variants at a time with -j).",
     "ulimit -v 200000; qelc check huge.qel"},
    {"check-failed", E, "the check stopped before it finished",
     "An unexpected failure (for example, no memory left) ended the check early. The findings given so far are "
     "real, but others may be missing.\n\n"
     "Run the check again with more memory; if it recurs on the same file, report it with the file.",
     "qelc check huge.qel   # on a machine out of memory"},

    // ---- What a program hands the compiler through qel/qel.h and the Python module ----
    {"nul-in-argument", E, "a name or value handed to the compiler holds a NUL character",
     "A feature code, kit, variable, floating-pin field, option text, program name or file name holds a NUL "
     "character. The compiler's text arguments end at the first NUL, so the compile would quietly use a "
     "shorter name than the one given; it is refused before anything is loaded or written.\n\n"
     "Remove the NUL: it usually comes from a buffer copied with its terminator or a field read past its end.",
     "qelc.compile(\"harness.qel\", \"out.zrf\", features=[\"BASE\\0\"])"},
    {"call-failed", E, "a step of a compile failed without a finding of its own",
     "One of the calls a compile makes (a switch, the load, the selection, the output name) returned a failing "
     "result code and the compiler recorded no finding that says more. The message names the step and the "
     "result code; the compile's log has whatever the compiler wrote.\n\n"
     "Look up the result code; a file that cannot be read or written is the most common cause.",
     "qel::Master m; m.Load(\"missing.qel\");   // STG_E_FILENOTFOUND"},
    {"kit-not-selected", E, "a kit is named by no feature code of the variant",
     "A kit only marks a code of the variant's feature list that the master program may lack; a kit that the "
     "feature list does not name has no effect at all, which a strict compile refuses (without strict, qelc "
     "warns of it).\n\n"
     "List the kit among the feature codes as well, or drop it.",
     "qelc.compile(\"harness.qel\", \"out.zrf\", features=[\"BASE\"], kits=[\"KIT-MIRROR\"], strict=True)"},
    {"no-master", E, "a compile of a Master that holds no master program",
     "The Master was never loaded, its load failed, or it was moved from, so there is no master program to "
     "compile. The compile fails with STG_E_FILENOTFOUND, as a session's compile without a master program "
     "does.\n\n"
     "Load the Master and check the load's result before compiling.",
     "qel::Master m; m.Compile(variant, \"out.zrf\");   // never loaded"},

    // ---- The structure a compile needs ----
    {"root-not-editor", E, "the root element is not 'Editor'",
     "A master program's root element is 'Editor'. With any other root the compiler finds none of the parts it "
     "reads, and every compile fails.\n\n"
     "Make sure the file is a master program saved by the editor, not a compiled program or another XML file.",
     "<Program>...</Program>"},
    {"audit-not-passed", E, "the master program has not passed the editor's audit",
     "The editor marks a master program that passed its audit with audit=\"1\" on 'Editor'. The compiler refuses "
     "a master program without that mark, so no variant compiles.\n\n"
     "Open the master program in the editor and run its audit; do not set the attribute by hand, since the audit "
     "is what makes it true.",
     "<Editor audit=\"0\">...</Editor>"},
    {"missing-harness", E, "'Editor' has no 'Harness' element",
     "The harness (fixtures, phases and feature catalogue) is read from 'Editor/Harness'. Without it no variant "
     "compiles.\n\nRestore the 'Harness' element from the editor's copy of the program.",
     "<Editor audit=\"1\"><Variables/><Workflow/></Editor>"},
    {"missing-variables", E, "'Editor' has no 'Variables' element",
     "Program variables are read from 'Editor/Variables'; every compile needs the element, even when it is "
     "empty.\n\nAdd an empty <Variables/> to 'Editor' if the program has no variables.",
     "<Editor audit=\"1\"><Harness>...</Harness><Workflow/></Editor>"},
    {"missing-workflow", E, "'Editor' has no 'Workflow' element",
     "The test sequence is read from 'Editor/Workflow'. Without it no variant compiles.\n\n"
     "Restore the 'Workflow' element from the editor's copy of the program.",
     "<Editor audit=\"1\"><Harness>...</Harness><Variables/></Editor>"},
    {"missing-phases", E, "'Harness' has no 'Phases' element",
     "The phase catalogue is read from 'Harness/Phases'. Without it no phase can be selected and no variant "
     "compiles.\n\nRestore the 'Phases' element in 'Harness'.",
     "<Harness><Fixtures/><QELFeatureCodes/></Harness>"},
    {"missing-feature-catalogue", E, "'Harness' has no 'QELFeatureCodes' element",
     "Variants are chosen by feature codes, which the catalogue 'Harness/QELFeatureCodes' maps to phases. "
     "Without it no feature code can be selected, so no variant compiles.\n\n"
     "Restore the 'QELFeatureCodes' element in 'Harness'.",
     "<Harness><Fixtures/><Phases/></Harness>"},

    // ---- Program variables ----
    {"var-without-name", E, "a 'Var' element has no 'name' attribute",
     "Every program variable has a name (starting with '$') and a value. A 'Var' without a name makes every "
     "compile fail while it processes the program variables.\n\n"
     "Give the element its name, or remove it.",
     "<Variables><Var val=\"12\"/></Variables>"},
    {"var-without-val", E, "a program variable has no 'val' attribute",
     "Every program variable carries a default value in 'val' (a compile may replace it with --var). Without it "
     "every compile fails while it processes the program variables.\n\n"
     "Give the variable a value; an empty one is val=\"\".",
     "<Variables><Var name=\"$CTN\"/></Variables>"},

    // ---- Fixtures ----
    {"fixture-without-name", E, "a 'Fixture' element has no 'name' attribute",
     "Fixtures are loaded by every compile and found by name. A fixture without a name makes every compile fail "
     "while it processes the floating pins.\n\nGive the fixture its name.",
     "<Fixtures><Fixture opts=\"\">...</Fixture></Fixtures>"},
    {"kelvin-fixture", E, "a fixture has option 'k' (Kelvin), which the compiler does not support",
     "The compiler cannot compile Kelvin (four-wire) fixtures. A fixture with 'k' in its options makes every "
     "compile fail while it processes the floating pins.\n\n"
     "Remove the option, or compile this program with a tool that supports Kelvin fixtures.",
     "<Fixture name=\"J1\" opts=\"k\">...</Fixture>"},

    // ---- Phases and their connections ----
    {"phase-without-name", E, "a 'Phase' element has no 'name' attribute",
     "Phases are selected by name through the feature catalogue. A phase without a name makes every compile fail "
     "while it parses the phase lists.\n\nGive the phase its name.",
     "<Phases><Phase station=\"1\" bin=\"A\">...</Phase></Phases>"},
    {"duplicate-phase", W, "a phase name is defined twice",
     "Two 'Phase' elements have the same name. A compile reads the later definition, but a variant that selects "
     "the name keeps both elements in its program, which is rarely what was meant.\n\n"
     "Rename one of the phases, or merge them into one.",
     "<Phase name=\"P1\">...</Phase>\n<Phase name=\"P1\">...</Phase>"},
    {"station-without-bin", W, "a phase names a station but no bin",
     "A phase's tests cover the station and bin it names. With a station and no bin its tests cover no bin, so "
     "the tester reports nothing for it.\n\nGive the phase its bin, or remove the station.",
     "<Phase name=\"P1\" station=\"2\">...</Phase>"},
    {"bin-without-station", W, "a phase names a bin but no station",
     "A phase's tests cover the station and bin it names. With a bin and no station its tests cover no station.\n\n"
     "Give the phase its station, or remove the bin.",
     "<Phase name=\"P1\" bin=\"B\">...</Phase>"},
    {"bad-connection", W, "a connection line does not give two endpoint ids",
     "Each connection line of a phase starts with the ids of its two endpoints, as whole numbers separated by a "
     "comma. A line that does not is read with the ends shown in the message, so the test checks the wrong "
     "pins.\n\nCorrect the line in the editor.",
     "<Phase name=\"P1\"><![CDATA[\n12,x,W1\n]]></Phase>"},
    {"undeclared-pin", W, "a connection ends at a pin id no fixture declares",
     "The pins of the fixtures are declared with ids, and a connection names its ends by those ids. An end that "
     "no fixture declares cannot be tested or floated.\n\n"
     "Correct the id in the connection, or declare the pin on its fixture.",
     "<Fixture name=\"J1\"><Pin id=\"1\" name=\"1\"/></Fixture>\n<Phase name=\"P1\"><![CDATA[\n1,99,W1\n]]></Phase>"},

    // ---- The feature catalogue ----
    {"feature-without-name", W, "a 'QELFeature' element has no 'name' attribute",
     "A feature code is selected by its name. One without a name can never be selected, so its phase list is never "
     "used.\n\nGive the feature code its name, or remove it.",
     "<QELFeatureCodes><QELFeature><![CDATA[P1]]></QELFeature></QELFeatureCodes>"},
    {"duplicate-feature", W, "a feature code is defined twice (letter case does not count)",
     "Feature codes compare without letter case. When two compare equal the catalogue keeps one name with the "
     "later phase list, and the other definition is never used.\n\n"
     "Rename one of them, or merge their phase lists.",
     "<QELFeature name=\"_A\"><![CDATA[P1]]></QELFeature>\n<QELFeature name=\"_a\"><![CDATA[P2]]></QELFeature>"},
    {"ambiguous-feature", W, "feature codes overlap under the '*' rule",
     "A '*' in a feature code matches any rest of a code. When two catalogue codes match the same codes, a "
     "selected code picks only the first in catalogue order, and the other never applies.\n\n"
     "Make the codes distinct, or order the catalogue so the more specific code comes first.",
     "<QELFeature name=\"_A*\">...</QELFeature>\n<QELFeature name=\"_AB*\">...</QELFeature>"},
    {"empty-feature", W, "a feature code lists no phases",
     "A feature code selects the phases it lists. One with an empty list gives a variant that selects it nothing, "
     "so selecting it is almost certainly a mistake or the list was lost.\n\n"
     "List the phases the feature code stands for, or remove it.",
     "<QELFeature name=\"_X\"><![CDATA[]]></QELFeature>"},
    {"unknown-phase", E, "a feature code lists a phase the catalogue does not have",
     "Every phase a feature code lists must be defined in 'Phases' (names compare with letter case). Every "
     "variant that selects the feature code fails while it parses the phase lists.\n\n"
     "Correct the phase name in the feature code's list, or define the phase; the message names a phase that "
     "differs only in letter case when there is one.",
     "<Phase name=\"P1\">...</Phase>\n<QELFeature name=\"_A\"><![CDATA[p1]]></QELFeature>"},
    {"unused-phase", W, "a phase is listed by no feature code",
     "A variant keeps the phases its feature codes list. A phase no feature code lists is never kept, so its "
     "tests never run.\n\nList the phase in a feature code, or remove it.",
     "<Phase name=\"P9\">...</Phase>   <!-- no QELFeature lists P9 -->"},

    // ---- The workflow ----
    {"cell-without-number", E, "a workflow cell has no 'cell' number",
     "Workflow cells are numbered 1, 2, 3, ... and links refer to those numbers. A cell without one makes every "
     "compile fail while it parses the workflow.\n\nNumber the cell in the editor.",
     "<Workflow><Test phase=\"P1\"/></Workflow>"},
    {"duplicate-cell-number", E, "a workflow cell number is used twice",
     "Each cell number is used once, in document order. A repeated number makes every compile fail while it "
     "parses the workflow.\n\nRenumber the cells 1, 2, 3, ... in the editor.",
     "<Test cell=\"1\" phase=\"P1\"/>\n<Test cell=\"1\" phase=\"P2\"/>"},
    {"cell-out-of-order", E, "a workflow cell is numbered out of order",
     "Cells are numbered 1, 2, 3, ... in document order. A cell whose number is neither its position nor one "
     "after the previous cell makes every compile fail while it parses the workflow.\n\n"
     "Renumber the cells in document order.",
     "<Test cell=\"1\" phase=\"P1\"/>\n<Test cell=\"5\" phase=\"P2\"/>"},
    {"test-without-phase", E, "a 'Test' cell has neither 'phase' nor 'group'",
     "A test cell tests a phase or a group of phases. One naming neither makes every compile fail while it "
     "parses the workflow.\n\nName the phase or group the cell tests.",
     "<Test cell=\"1\"/>"},
    {"unknown-test-phase", W, "a test cell names a phase the catalogue does not have",
     "A test of a phase that is not kept becomes a jump to the next cell. A phase the catalogue does not have is "
     "never kept, so the test never runs in any variant.\n\n"
     "Correct the phase name (names compare with letter case), or define the phase.",
     "<Test cell=\"1\" phase=\"P_TYPO\"/>"},
    {"unknown-group", W, "a group test names a group no phase has",
     "A group test tests the kept phases of its group. When no phase has the group the test becomes a jump in "
     "every variant.\n\nCorrect the group name, or give the intended phases that group.",
     "<Test cell=\"1\" group=\"G_TYPO\"/>"},
    {"group-case-mismatch", W, "a group test's group differs from the phases' group in letter case",
     "The group test finds the group, but its phases are matched with letter case, so none of them is tested.\n\n"
     "Spell the group in the test exactly as the phases do.",
     "<Phase name=\"P1\" group=\"Main\">...</Phase>\n<Test cell=\"1\" group=\"MAIN\"/>"},
    {"decide-without-name", E, "a 'QELDecide' cell has no 'name'",
     "A decision cell decides on whether the phase it names is kept. Without a name every compile fails while it "
     "parses the workflow.\n\nName the phase the decision is about.",
     "<QELDecide cell=\"1\"><Branch opts=\"T\" next=\"2\"/></QELDecide>"},
    {"decide-without-branch", E, "a 'QELDecide' cell has no 'Branch'",
     "A decision cell says where to go through its 'Branch'. Without one every compile fails while it parses "
     "the workflow.\n\nAdd the branch in the editor.",
     "<QELDecide cell=\"1\" name=\"P1\"/>"},
    {"branch-without-opts", E, "the 'Branch' of a decision has no 'opts'",
     "The branch's 'opts' say which way is taken for a kept and an absent phase. Without them every compile fails "
     "while it parses the workflow.\n\nSet the branch's options in the editor.",
     "<QELDecide cell=\"1\" name=\"P1\"><Branch next=\"3\"/></QELDecide>"},
    {"unknown-decide-phase", W, "a decision names a phase the catalogue does not have",
     "A decision on a phase the catalogue does not have always takes the way for an absent phase, in every "
     "variant.\n\nCorrect the phase name (names compare with letter case), or define the phase.",
     "<QELDecide cell=\"1\" name=\"P_TYPO\"><Branch opts=\"T\" next=\"3\"/></QELDecide>"},
    {"link-without-next", E, "a link of a cell has no 'next'",
     "Every link of a cell names the cell it leads to in 'next'. A link without it makes every compile fail while "
     "it parses the workflow.\n\nSet the link's target in the editor.",
     "<Test cell=\"1\" phase=\"P1\"><Flow/></Test>"},
    {"link-target-missing", E, "a link leads to a cell the workflow does not have",
     "A link's 'next' must be the number of a cell of the workflow. A target outside 1 to the number of cells "
     "makes every compile fail while it parses the workflow.\n\nCorrect the target.",
     "<Test cell=\"1\" phase=\"P1\"><Flow next=\"7\"/></Test>   <!-- 2 cells -->"},
    {"unreachable-cell", W, "a cell is reached by no path from cell 1",
     "The test sequence starts at cell 1 and follows the links. A cell that no path reaches never runs.\n\n"
     "Link the cell from the sequence, or remove it.",
     "<Test cell=\"1\" phase=\"P1\"><Flow next=\"3\"/></Test>\n<Test cell=\"2\" phase=\"P2\"/>\n<Test cell=\"3\" "
     "phase=\"P3\"/>"},
    {"last-cell-replaced", E, "the last cell becomes a jump past the end of the workflow",
     "A test of a phase or group that a variant does not keep, and a decision whose branch is not taken, become a "
     "jump to the following cell. The last cell has none, so those variants fail to compile. The message says "
     "which variants.\n\nEnd the workflow with a cell every variant keeps, such as a final test of a phase "
     "every feature selection keeps.",
     "<Test cell=\"1\" phase=\"P1\"/>\n<Test cell=\"2\" phase=\"P_OPTIONAL\"/>"},

    // ---- The floating-pin table ----
    {"table-unknown-phase", E, "a floating-pin row names a phase the master program does not have",
     "A floating-pin row floats a pin in the phase it names (names compare with letter case). A row naming a "
     "phase the master program lacks is passed over by every compile, so the pin never floats.\n\n"
     "Correct the phase name; with option f (--pins-by-feature) the first field is a feature code instead.",
     "P_TYPO,W1,J1,3"},
    {"table-unknown-feature", E, "a floating-pin row names a feature code the master program does not have",
     "With option f (--pins-by-feature) a row's first field is a feature code, and the pin floats in the phases "
     "it lists. A code the catalogue lacks floats nothing.\n\n"
     "Correct the feature code, or drop option f if the table names phases.",
     "_TYPO,W1,J1,3   # with --pins-by-feature"},
    {"table-feature-without-phases", E, "a floating-pin row names a feature code that lists no phase",
     "With option f the row floats its pin in the phases of the feature code. A code that lists no phase of the "
     "catalogue floats nothing.\n\nName a feature code with phases, or give the code its phases.",
     "_EMPTY,W1,J1,3   # with --pins-by-feature"},
    {"table-unknown-fixture", E, "a floating-pin row names a fixture the master program does not have",
     "The row's third field names the fixture of the pin to float (by its name, or with option a by its "
     "alternate name as well). A fixture the master program lacks floats nothing.\n\n"
     "Correct the fixture name; if the table uses alternate names, compile with option a (--alt-fixture-names).",
     "P1,W1,J_TYPO,3"},
    {"table-fixture-alternate-name", E, "a floating-pin row names a fixture by its alternate name without option a",
     "The row's third field is the alternate (reference) name of a fixture. Fixtures are matched by their "
     "alternate names only under option a, so without it the compile finds no such fixture and floats nothing.\n\n"
     "Compile with option a (--alt-fixture-names, or 'a' in the option text), or name the fixture by its own name.",
     "P1,W1,REF1,3   # fixture J1 has altname=\"REF1\"; no option a"},
    {"table-unknown-pin", E, "a floating-pin row names a pin its fixture does not have",
     "The row's fourth field names the pin of the fixture that the wire end moves to. A pin the fixture lacks "
     "floats nothing.\n\nCorrect the pin name.",
     "P1,W1,J1,99"},
    {"table-unknown-wire", E, "a floating-pin row names a wire its phase has no connection for",
     "The row's second field names a wire of the phase (or of the feature code's phases). When no connection "
     "has that name the row floats nothing.\n\n"
     "Correct the wire name; with option s the wire names are cut at the separator first.",
     "P1,W_TYPO,J1,3"},
    {"table-wire-not-on-fixture", E, "neither end of a floating-pin row's wire goes to its fixture",
     "A row moves the end of the wire that lies on the named fixture. When neither end does, nothing moves. A "
     "wire end's fixture compares with letter case.\n\n"
     "Name the fixture the wire actually ends on, in the same letter case.",
     "P1,W1,J2,3   # W1 runs from J1 to J3"},

    // ---- The compile and the host's calls ----
    {"bad-file-name", E, "the master program's name holds a NUL character",
     "The file system would take the name only up to the NUL, which names another file, so the name is refused "
     "and no master program is named.\n\nPass the path without the NUL character.",
     "SetQELFileName(\"m.qel\\0x\")"},
    {"bad-output-name", E, "the output file name holds a NUL character",
     "The file system would take the name only up to the NUL, which names another file, so the output name is "
     "refused and the compile does not start.\n\nPass the output path without the NUL character.",
     "SetSaveFileName(\"out.zrf\\0x\")"},
    {"output-directory-missing", E, "the output file's directory does not exist",
     "The output name is dropped when its directory does not exist; the compile then stops with 'Invalid output "
     "file path'.\n\nCreate the directory first, or name an output file in an existing one.",
     "qelc compile m.qel -o no-such-dir/out.zrf -f BASE"},
    {"output-is-master", E, "the output file is the master program itself",
     "Another spelling, a symbolic link or a hard link of the master program names the same file, and the compile "
     "would replace the program it reads. The compile does not start.\n\nChoose another output file.",
     "qelc compile m.qel -o ./m.qel -f BASE"},
    {"output-not-saved", E, "the compiled program could not be written",
     "Every pass succeeded, but the output file could not be written (no room, no permission, or a character the "
     "file's encoding cannot hold). An existing file of that name is left as it was.\n\n"
     "Read the result code in the message; free space, fix the permissions or save the master program in UTF-8.",
     "qelc compile m.qel -o /read-only/out.zrf -f BASE"},
    {"no-master-program", E, "no master program is named",
     "A compile or a feature list needs a master program; none was named, or the last name given did not exist.\n\n"
     "Name an existing master program before compiling.",
     "Compile() without SetQELFileName()"},
    {"master-not-loaded", E, "the named master program is not loaded",
     "The last load of the master program failed (it is not well-formed, say), so there is no program to select "
     "features from or to compile.\n\nFix the master program and load it again.",
     "SetQELFileName(\"broken.qel\"); SetFeatureList(...)"},
    {"no-output-file", E, "no output file is named",
     "A compile writes the compiled program; without an output name (or after one was refused) it does not "
     "start.\n\nName the output file before compiling.",
     "Compile() without SetSaveFileName()"},
    {"no-features-selected", E, "no feature code is selected",
     "A compile keeps the phases of the selected feature codes; with none selected it does not start.\n\n"
     "Select at least one feature code of the master program.",
     "qelc compile m.qel -o out.zrf   # no -f"},
    {"meaningless-option", E, "a letter of the option text means nothing, or the separator is a letter",
     "Only a, f and s followed by the separator character mean something in the option text; any other letter "
     "is ignored, and a separator that is itself a letter (\"fast\" is a, f and separator t) is seldom what was "
     "meant. A strict compile refuses the variant for it; without strict, qelc warns of it.\n\n"
     "Remove the letter, or give the separator with --wire-separator.",
     "qelc compile m.qel -o out.zrf -f BASE --options az --strict"},
    {"bad-compile-options", E, "the option text ends in 's' without a separator",
     "Option 's' takes the character after it as the wire name separator; an 's' at the end of the option text "
     "has none, and the compile does not start.\n\nPut the separator character right after the 's'.",
     "CompileEx(status, \"as\")"},
    {"unknown-feature", W, "a selected feature code is not in the master program",
     "A feature code given for the variant is not in the master program's catalogue and selects nothing. It is a "
     "warning, an error under warnings-as-errors, and listed together as one error when missing feature codes are "
     "errors.\n\nCorrect the code, or remove it from the variant.",
     "qelc compile m.qel -o out.zrf -f BASE -f TYPO"},
    {"unknown-kit", W, "a kit code is not in the master program",
     "A code of the kit list is not in the master program's catalogue; kits are expected to be missing from some "
     "programs, so this stays a warning unless warnings are errors.\n\nCorrect the kit code if it should be "
     "there.",
     "qelc compile m.qel -o out.zrf -f BASE --kit KIT-TYPO"},
    {"unknown-variable", W, "a variable the host set does not exist",
     "The variable is neither a program variable nor a part-number variable, so its value is ignored (an error "
     "under warnings-as-errors).\n\nCorrect the variable's name.",
     "qelc compile m.qel -o out.zrf -f BASE --var '$TYPO=1'"},
    {"bad-floating-pin-table", E, "the floating-pin table is not two-dimensional",
     "The floating-pin table is read by rows and columns; a table of another shape is refused and the one set "
     "before is dropped.\n\nPass a table of rows of phase (or feature code), wire, fixture and pin.",
     "SetFloatingPins(a one-dimensional array)"},
    {"common-endpoint", W, "two wires of a phase share an end point",
     "Regrouping the phase's connections joined two wires that end on the same pin of a fixture. The program is "
     "written, but the two wires are tested as one net.\n\nCheck the wires' end points in the phase.",
     "3,40,W1,x and 3,41,W2,x in one phase"},
    {"pass-failed", E, "a compile pass failed",
     "A pass of the compile stopped, and with it the compile; nothing is written. The diagnostic before this one "
     "names the cause and its place.\n\nFix the cause named before it.",
     "Failed to parse workflow from the QEL Master file"},
    {"operation-failed", E, "an operation failed unexpectedly",
     "An operation of the compiler ended with an unexpected failure, which the message names with its result "
     "code. Nothing was written.\n\nIf it recurs with the same master program, report it with the file.",
     "CompileEx failed: ... (result 0x80004003)"},

    // ---- Variants compiled in memory ----
    {"bad-variant", E, "a line of the variants file cannot be read",
     "Each line of a variants file is a JSON object describing one variant. A line that is not valid JSON, or "
     "holds a key or value the batch does not know, is reported and not compiled.\n\n"
     "Correct the line; the message says what was found.",
     "{\"features\": [\"_A\"], \"feature\": [\"_B\"]}"},
    {"variant-error", E, "a variant fails to compile",
     "The variant was compiled in memory and the compile logged an error, so that variant produces no program. "
     "The message lists the variants (by line of the variants file) and the compile's own text, placed at the "
     "element or table row it names where it names one.\n\nFix what the compile's text names.",
     "{\"features\": [\"_A\"], \"output\": \"a.zrf\"}   # _A lists a phase the last cell depends on"},
    {"variant-warning", W, "a variant compiles with a warning",
     "The variant compiled in memory, and the compile logged a warning: the program is written, but something "
     "is probably not as intended (for example a floating pin that was skipped).\n\n"
     "Read the compile's text in the message, and fix the variant or the master program.",
     "{\"features\": [\"_A\", \"_TYPO\"]}"},
    {"feature-not-covered", N, "no variant selects a feature code",
     "Among the variants checked, none selects this feature code, so its phases are not exercised by the set.\n\n"
     "Add a variant that selects it, if the set is meant to cover the catalogue.",
     "<QELFeature name=\"_OPT\">...</QELFeature>   # no variant lists _OPT"},
    {"phase-not-covered", N, "no variant that compiles keeps a phase",
     "Among the variants that compile, none keeps this phase, so its tests are not exercised by the set.\n\n"
     "Add a variant that selects a feature code listing the phase.",
     "<Phase name=\"P7\">...</Phase>   # only feature _OPT lists P7"},
    {"row-not-covered", N, "no variant that compiles uses a floating-pin row",
     "Among the variants that compile, none keeps a phase the row floats in, so the row is never applied by the "
     "set.\n\nAdd a variant that keeps the row's phase, or remove the row.",
     "P7,W1,J1,3   # no variant keeps P7"},
};

}  // namespace

// Points at the first entry, "unreadable-file", and together with DiagnosticCodesEnd forms a
// half-open range: a caller starts here and steps forward until the pointer equals the end. The
// array has static storage, so the pointer may be kept and must not be freed, and the entries are
// const, so they can't be edited through it. The order met is the order of the source, by subject
// and not by alphabet; a caller that wants another order has to sort pointers or copies of its
// own. Moving an entry in the table changes what such a walk gives.
const DiagnosticCodeInfo* DiagnosticCodesBegin() noexcept { return std::begin(kCodes); }

// Points one past the last entry, "row-not-covered", so it may be compared with or subtracted from
// but never read through. The difference between the end and the beginning is the number of
// entries. It comes from the array's own size, which the compiler counts from the initializers, so
// an entry added to or removed from the table needs no change here. This works because kCodes is a
// true array whose full type is visible at this point: std::end does not accept a plain pointer,
// so the function has to stay in this file, below the table.
const DiagnosticCodeInfo* DiagnosticCodesEnd() noexcept { return std::end(kCodes); }

// Looks a code up by comparing it with one entry after another from the top, and gives a pointer
// into the table, or null when no entry has that code. A caller must test for null before reading
// the result. The match is exact in length and letter case, with nothing trimmed: "unknown-phase"
// is found, while "Unknown-Phase", "unknown-phase " with a trailing blank and the shorter
// "unknown" are not. An empty view gives null too, since no entry has an empty code. The view is
// read during the call and not kept, so its text may go away afterwards, while the result stays
// valid.
const DiagnosticCodeInfo* FindDiagnosticCode(std::string_view code) noexcept {
  // The loop variable has to be a reference, because its address is what the function returns:
  // with a copy, the pointer would lead to a local object that is gone after the return. The first
  // match ends the search, so looking up "not-well-formed" takes two comparisons, and an unknown
  // code is compared with the whole table. If two entries had the same code, the later one could
  // never be found here, though a walk over the range would still show both. The entries aren't
  // sorted by code, so a binary search in place of this loop would miss some of them.
  for (const DiagnosticCodeInfo& info : kCodes)
    if (code == info.code) return &info;
  // Reached once the whole table has been compared without a match. Null is used here and not the
  // end pointer, so a caller tests the result against nullptr; comparing it with
  // DiagnosticCodesEnd() would take an unknown code for a found one. A code that is given
  // somewhere but has no entry in the table ends up here as well, and then there is no summary,
  // text or example to show for it.
  return nullptr;
}

}  // namespace qel
