#!/usr/bin/env python3
"""Runs the transcripts of the engineer's guide and compares what qelc prints with
what the guide shows.

    guide_transcripts.py QELC SOURCE_DIR WORK_DIR

Each line of an indented block of docs/guide.md that begins with "$ " is a command,
run with bash in WORK_DIR (a copy of examples/ beside an empty out/), in the guide's
order and with the built qelc first on the PATH. The lines after it, up to the next
command or the end of the block, are what it prints: standard output and standard
error together, as a terminal that captured both shows them. A line "..." stands for
any number of lines, and blanks at the ends of lines are not compared. The guide shows
the example in /home/engineer/door: the run's own folder is written so.
"""
import os
import shutil
import subprocess
import sys

SHOWN_DIR = "/home/engineer/door"


def blocks(text):
    """The indented blocks of a Markdown text, each a list of lines without indent."""
    found, current, blank = [], None, 0
    for line in text.splitlines():
        if line.startswith("    "):
            if current is None:
                current = []
                found.append(current)
            current.extend([""] * blank)
            blank = 0
            current.append(line[4:])
        elif not line.strip() and current is not None:
            blank += 1
        else:
            current, blank = None, 0
    return found


def transcripts(block):
    """(command, expected lines) of each "$ " line of a block."""
    found = []
    for line in block:
        if line.startswith("$ "):
            found.append((line[2:], []))
        elif found:
            found[-1][1].append(line)
    for _, expected in found:
        while expected and not expected[-1].strip():
            expected.pop()
    return found


def matches(expected, actual):
    """Whether the lines match, a "..." line standing for any number of lines."""
    if not expected:
        return not actual
    if expected[0].strip() == "...":
        return any(matches(expected[1:], actual[i:]) for i in range(len(actual) + 1))
    return bool(actual) and expected[0].rstrip() == actual[0].rstrip() and matches(expected[1:], actual[1:])


def main():
    qelc, source, work = sys.argv[1:4]
    shutil.rmtree(work, ignore_errors=True)
    shutil.copytree(os.path.join(source, "examples"), os.path.join(work, "examples"),
                    ignore=shutil.ignore_patterns("out"))
    os.makedirs(os.path.join(work, "out"))
    env = dict(os.environ, PATH=os.path.dirname(os.path.abspath(qelc)) + os.pathsep + os.environ["PATH"])
    env.pop("NO_COLOR", None)
    with open(os.path.join(source, "docs", "guide.md"), encoding="utf-8") as f:
        guide = f.read()
    failures, ran = [], 0
    for block in blocks(guide):
        for command, expected in transcripts(block):
            done = subprocess.run(["bash", "-c", command], cwd=work, env=env, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT)
            ran += 1
            text = done.stdout.decode("utf-8")
            for folder in (os.path.realpath(work), os.path.abspath(work)):
                text = text.replace(folder, SHOWN_DIR)
            actual = text.splitlines()
            if not matches(expected, actual):
                failures.append("$ " + command + "\n--- the guide shows:\n" + "\n".join(expected) +
                                "\n--- qelc printed:\n" + "\n".join(actual))
    for failure in failures:
        print(failure + "\n")
    print(f"{ran} transcripts run, {len(failures)} differ")
    return 1 if failures or ran == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
