#!/usr/bin/env python3
"""Lists the C++ functions longer than a limit (90 lines unless told otherwise).

A function counts from the first line of its signature to its closing brace. A long
function is "explained" when the comment just above it (or the first line of its
body) says why it is long: it holds the word "long". With --check, the exit status is
1 when an unexplained long function is found, so that a script can run it.

The scan counts braces after comments, strings and character literals are blanked
out; it knows namespaces, classes and functions, and takes every brace inside a
function body (lambdas, blocks, initialisers) as part of that function. It is no
compiler: a macro that opens a brace it does not close would mislead it.

    scripts/long-functions.py                 # src cli fuzz bench
    scripts/long-functions.py --limit 60 src/check
    scripts/long-functions.py --check src cli
"""

import argparse
import os
import re
import sys

SUFFIXES = (".cpp", ".cc", ".h", ".hpp")
CONTAINER = re.compile(r"^(?:template\s*<.*>\s*)?(?:namespace\b|extern\b|(?:class|struct|union)\b(?!.*\)\s*$))", re.S)
FUNCTION = re.compile(
    r"\)\s*(?:const\b|noexcept\b(?:\s*\([^)]*\))?|override\b|final\b|mutable\b|volatile\b|&&?|\s)*(?:->[^{;]*)?$", re.S)
# A constructor's initialiser list whose member is initialised with braces: the brace
# belongs to the member, the body comes after it.
MEMBER_BRACE = re.compile(r"\)\s*(?:noexcept\b\s*)?:\s*(?:[\w:]+\s*(?:\([^()]*\)|\{[^{}]*\})\s*,\s*)*[\w:]+\s*$", re.S)
NAME = re.compile(r"(operator\s*(?:\(\)|[^\s(]+)|~?[A-Za-z_][\w]*(?:\s*::\s*~?[A-Za-z_]\w*)*)\s*\(")


def blank(text):
    """The text with comments, strings, character literals and preprocessor lines
    replaced by spaces
    (line ends kept, so that offsets and line numbers stay those of the file)."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = text.find(")" + m.group(1) + '"', i + m.end())
            j = n if end < 0 else end + len(m.group(1)) + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c in "\"'":
            # A digit separator (1'000'000) is no character literal.
            if c == "'" and i > 0 and text[i - 1].isalnum() and i + 1 < n and text[i + 1].isalnum() and \
                    re.match(r"[0-9a-fA-F']", text[i - 1]):
                out.append(" ")
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(" " * (j - i))
            i = j
        else:
            out.append(c)
            i += 1
    # Preprocessor lines, with their continuations, are no code for the scan.
    lines = "".join(out).split("\n")
    directive = False
    for k, line in enumerate(lines):
        if directive or line.lstrip().startswith("#"):
            directive = line.rstrip().endswith("\\")
            lines[k] = " " * len(line)
    return "\n".join(lines)


def assigns(head):
    """Whether `head` assigns (a variable initialised with a lambda, say) rather than
    declares a function: an '=' outside parentheses that is no operator's name."""
    flat, depth = [], 0
    for c in head:
        depth += c == "("
        if depth == 0:
            flat.append(c)
        depth -= c == ")" and depth > 0
    return "=" in re.sub(r"operator\s*\S+", "", "".join(flat))


def explained(lines, first, body):
    """Whether the comment right above line `first` (0-based), or the body's first
    line, says why the function is long."""
    said = []
    k = first - 1
    while k >= 0:
        stripped = lines[k].strip()
        if stripped.startswith("//") or stripped.startswith("*") or stripped.startswith("/*") or \
                stripped.endswith("*/"):
            said.append(stripped)
            k -= 1
            continue
        break
    if body + 1 < len(lines):
        said.append(lines[body + 1].strip() if lines[body + 1].strip().startswith("//") else "")
    return re.search(r"\blong\b", " ".join(said), re.I) is not None


def functions(path):
    """(name, first line, last line, explained) of each function defined in `path`."""
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    code = blank(text)
    lines = text.split("\n")
    found = []
    # Each open brace: its kind ("container", "function", "opaque", "member") and,
    # for a function, where its signature starts.
    stack = []
    head_start = 0
    in_function = 0
    for i, c in enumerate(code):
        if c == ";" and not in_function:
            head_start = i + 1
        elif c == "{":
            if in_function:
                stack.append(("inner", 0))
                continue
            head = code[head_start:i].strip()
            if CONTAINER.match(head) and not FUNCTION.search(head):
                stack.append(("container", 0))
                head_start = i + 1
            elif MEMBER_BRACE.search(head):
                stack.append(("member", 0))
            elif FUNCTION.search(head) and not assigns(head):
                start = head_start + (len(code[head_start:i]) - len(code[head_start:i].lstrip()))
                stack.append(("function", start))
                in_function = 1
            else:
                stack.append(("opaque", 0))
                in_function = 1
        elif c == "}":
            if not stack:
                continue
            kind, start = stack.pop()
            if kind == "inner":
                continue
            if kind == "member":
                continue
            if kind in ("function", "opaque"):
                in_function = 0
                if kind == "function":
                    first = code.count("\n", 0, start)
                    last = code.count("\n", 0, i)
                    body = code.count("\n", 0, code.find("{", start))
                    head = code[start:code.find("{", start)]
                    m = NAME.search(re.sub(r"<[^<>]*>", "", head)) or NAME.search(head)
                    name = m.group(1).replace(" ", "") if m else "?"
                    found.append((name, first + 1, last + 1, explained(lines, first, body)))
            head_start = i + 1
    return found


def sources(paths):
    for path in paths:
        if os.path.isfile(path):
            yield path
            continue
        for root, dirs, files in os.walk(path):
            dirs[:] = sorted(d for d in dirs if not d.startswith(".") and not d.startswith("build"))
            for name in sorted(files):
                if name.endswith(SUFFIXES):
                    yield os.path.join(root, name)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("paths", nargs="*", default=["src", "cli", "fuzz", "bench"])
    parser.add_argument("--limit", type=int, default=90, help="longest length allowed without a reason (lines)")
    parser.add_argument("--check", action="store_true", help="exit 1 when a long function is not explained")
    parser.add_argument("--all", action="store_true", help="list explained long functions too")
    args = parser.parse_args()
    unexplained = 0
    for path in sources(args.paths):
        for name, first, last, why in functions(path):
            length = last - first + 1
            if length <= args.limit or (why and not args.all):
                continue
            unexplained += 0 if why else 1
            print("%s:%d: %s: %d lines%s" % (path, first, name, length, " (explained)" if why else ""))
    return 1 if args.check and unexplained else 0


if __name__ == "__main__":
    sys.exit(main())
