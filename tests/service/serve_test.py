#!/usr/bin/env python3
"""qelc serve, driven over HTTP on 127.0.0.1 as its clients drive it.

Every answer is held against the command line: a program from the service is the one
`qelc compile` writes, a check, a report and a diff are the JSON of `qelc check`,
`qelc report` and `qelc diff`. Run with QELC (the built qelc), QEL_EXAMPLES (the
examples folder) and QEL_TEST_DATA (tests/data) in the environment; the argument
names the test class to run.
"""
import base64
import concurrent.futures
import csv
import ctypes
import gzip
import http.client
import json
import os
import re
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import unittest
import urllib.error
import urllib.request

QELC = os.environ["QELC"]
EXAMPLES = os.environ["QEL_EXAMPLES"]
TEST_DATA = os.environ["QEL_TEST_DATA"]
HARNESS = os.path.join(EXAMPLES, "harness.qel")


def qelc(*args, check=True, stdin=None):
    return subprocess.run([QELC, *args], check=check, capture_output=True, input=stdin)


class Service:
    """One qelc serve on a free port of 127.0.0.1, its access log in a file."""

    def __init__(self, root, *options):
        self.log = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(
            [QELC, "serve", "--root", root, "--listen", "127.0.0.1:0", *options],
            stdout=subprocess.PIPE, stderr=self.log)
        first = self.proc.stdout.readline().decode()
        match = re.fullmatch(r"listening on http://127\.0\.0\.1:(\d+)/\n", first)
        if not match:
            self.proc.kill()
            raise AssertionError("first line of qelc serve: %r" % first)
        self.port = int(match.group(1))
        self.url = "http://127.0.0.1:%d" % self.port

    def request(self, method, path, body=None, headers=None):
        """(status, headers, body bytes); a dict or list body is sent as JSON."""
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode()
        elif isinstance(body, str):
            body = body.encode()
        req = urllib.request.Request(self.url + path, data=body, method=method, headers=headers or {})
        try:
            with urllib.request.urlopen(req, timeout=120) as r:
                return r.status, r.headers, r.read()
        except urllib.error.HTTPError as e:
            return e.code, e.headers, e.read()

    def json(self, method, path, body=None, headers=None):
        status, _, data = self.request(method, path, body, headers)
        return status, json.loads(data)

    def stop(self, sig=signal.SIGTERM):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        code = self.proc.wait(timeout=60)
        self.proc.stdout.close()
        self.log.close()
        return code


def make_root(base):
    """A root with masters, and beside it a folder the service must never open."""
    root = os.path.join(base, "root")
    outside = os.path.join(base, "outside")
    os.makedirs(os.path.join(root, "sub"))
    os.makedirs(outside)
    shutil.copy(HARNESS, os.path.join(root, "basic.qel"))
    shutil.copy(HARNESS, os.path.join(root, "sub", "two.qel"))
    shutil.copy(os.path.join(TEST_DATA, "check", "faults.qel"), os.path.join(root, "faults.qel"))
    with open(os.path.join(root, "broken.qel"), "w") as f:
        f.write("<Editor><Harness>")
    with open(os.path.join(root, "notes.txt"), "w") as f:
        f.write("not a master")
    os.mkfifo(os.path.join(root, "pipe.qel"))
    os.symlink("basic.qel", os.path.join(root, "inner-link.qel"))
    # What lies outside: a master, a FIFO that would hold any reader that opened it,
    # and links to both from inside the root.
    shutil.copy(HARNESS, os.path.join(outside, "secret.qel"))
    os.mkfifo(os.path.join(outside, "fifo.qel"))
    os.symlink(os.path.join(outside, "secret.qel"), os.path.join(root, "escape.qel"))
    os.symlink("../outside/fifo.qel", os.path.join(root, "fifo.qel"))
    os.symlink(outside, os.path.join(root, "outdir"))
    # A master inside whose declaration names the files outside: its external subset
    # and, reached through another entity, an external entity that is the FIFO.
    with open(HARNESS) as f:
        text = f.read()
    doctype = ('<!DOCTYPE Editor SYSTEM "%s/secret.qel" [ <!ENTITY e SYSTEM "file://%s/fifo.qel"> '
               '<!ENTITY f "&e;"> ]>\n' % (outside, outside))
    text = text.replace("<Editor", doctype + "<Editor", 1).replace("\t</Workflow>", "&f;\t</Workflow>", 1)
    with open(os.path.join(root, "entity.qel"), "w") as f:
        f.write(text)
    return root, outside


class OpenWatch:
    """Every open of a file in a folder, or of the folder itself, seen by inotify."""

    IN_ACCESS, IN_OPEN = 0x1, 0x20

    def __init__(self, folder):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        if self.libc.inotify_add_watch(self.fd, folder.encode(), self.IN_OPEN | self.IN_ACCESS) < 0:
            raise OSError(ctypes.get_errno(), "inotify_add_watch")

    def events(self):
        try:
            return os.read(self.fd, 65536)
        except BlockingIOError:
            return b""

    def close(self):
        os.close(self.fd)


class ServiceTest(unittest.TestCase):
    options = ()

    @classmethod
    def setUpClass(cls):
        cls.base = tempfile.mkdtemp(prefix="qelc-serve-test-")
        cls.root, cls.outside = make_root(cls.base)
        cls.service = Service(cls.root, *cls.options)

    @classmethod
    def tearDownClass(cls):
        code = cls.service.stop()
        shutil.rmtree(cls.base)
        assert code == 0, "qelc serve ended with %d" % code

    def cli_program(self, master, args):
        out = os.path.join(self.base, "cli.zrf")
        qelc("compile", master, "-o", out, "--no-sync", *args)
        with open(out, "rb") as f:
            return f.read()

    def verify(self, program):
        path = os.path.join(self.base, "verify.zrf")
        with open(path, "wb") as f:
            f.write(program)
        result = qelc("verify", path, check=False)
        self.assertEqual(result.returncode, 0, result.stderr.decode())


class Endpoints(ServiceTest):
    def test_masters_lists_the_qel_files_beneath_the_root(self):
        status, data = self.service.json("GET", "/api/masters")
        self.assertEqual(status, 200)
        # No FIFO, no other file, no link that leads out, no folder behind a link.
        names = [m["name"] for m in data["masters"]]
        self.assertEqual(names, ["basic.qel", "broken.qel", "entity.qel", "faults.qel", "inner-link.qel",
                                 "sub/two.qel"])
        for m in data["masters"]:
            st = os.stat(os.path.join(self.root, m["name"]))
            self.assertEqual(m["size"], st.st_size)
            self.assertRegex(m["modified"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")

    def test_features_in_the_order_of_qelc_features(self):
        status, data = self.service.json("GET", "/api/masters/sub/two.qel/features")
        self.assertEqual(status, 200)
        listed = qelc("features", os.path.join(self.root, "sub", "two.qel")).stdout.decode().split()
        self.assertEqual(data["features"], listed)
        self.assertTrue(listed)

    def test_compiled_program_is_the_command_lines(self):
        pins = os.path.join(self.base, "pins.csv")
        shutil.copy(os.path.join(EXAMPLES, "floating-pins.csv"), pins)
        with open(pins) as f:
            rows = [r for r in csv.reader(f) if r]
        cases = [
            # (request fields, qelc compile arguments)
            ({"features": ["BASE"]}, ["-f", "BASE"]),
            ({"features": ["BASE", "LHD"]}, ["-f", "BASE", "-f", "LHD"]),
            ({"features": ["BASE", "LHD", "KIT-MIRROR"], "kits": ["KIT-MIRROR"],
              "variables": {"$CTN": "4711", "$PRT": "DH-200-013"}, "floating_pins": rows, "options": "as-"},
             ["-f", "BASE", "-f", "LHD", "-f", "KIT-MIRROR", "-k", "KIT-MIRROR", "--var", "$CTN=4711",
              "--var", "$PRT=DH-200-013", "--floating-pins", pins, "--options", "as-"]),
            ({"features": ["BASE", "PWRWIN"], "program_name": "door", "warnings_as_errors": True},
             ["-f", "BASE", "-f", "PWRWIN", "--program-name", "door", "--warnings-as-errors"]),
            ({"features": ["BASE", "NOPE"]}, ["-f", "BASE", "-f", "NOPE"]),
        ]
        for name in ["basic.qel", "sub/two.qel", "inner-link.qel"]:
            for fields, args in cases:
                with self.subTest(master=name, fields=fields):
                    status, data = self.service.json("POST", "/api/compile", dict(fields, master=name))
                    self.assertEqual(status, 200)
                    self.assertEqual((data["result"], data["result_name"]), ("0x00000000", "S_OK"))
                    program = base64.b64decode(data["program"], validate=True)
                    self.assertEqual(program, self.cli_program(os.path.join(self.root, name), args))
                    self.verify(program)
                    self.assertIn(data["status"], data["log"])

    def test_failing_compile_has_its_result_and_no_program(self):
        status, data = self.service.json(
            "POST", "/api/compile", {"master": "basic.qel", "features": ["BASE", "NOPE"], "missing_feature_error": True})
        self.assertEqual(status, 200)
        self.assertNotEqual(data["result"], "0x00000000")
        self.assertNotIn("program", data)
        self.assertIn("**ERROR:", data["log"])
        # The records say what failed, with what it is about.
        errors = [d for d in data["diagnostics"] if d["severity"] == "error"]
        self.assertTrue(errors, data["diagnostics"])
        self.assertTrue(any(d.get("feature") == "NOPE" or "NOPE" in d["message"] for d in errors), errors)
        # The command line fails the same way, with the same result code.
        cli = qelc("compile", os.path.join(self.root, "basic.qel"), "-f", "BASE", "-f", "NOPE",
                   "--no-feature-code-as-error", "-o", os.path.join(self.base, "x.zrf"), check=False)
        self.assertEqual(cli.returncode, 1)
        self.assertIn(data["result"], cli.stderr.decode())

    def test_master_that_does_not_parse_has_no_features(self):
        status, data = self.service.json("GET", "/api/masters/broken.qel/features")
        self.assertEqual(status, 422)
        self.assertIn("XML parse error", data["error"])

    def test_master_that_does_not_parse_fails_its_compile(self):
        status, data = self.service.json("POST", "/api/compile", {"master": "broken.qel"})
        self.assertEqual(status, 200)
        self.assertNotEqual(data["result"], "0x00000000")
        self.assertNotIn("program", data)
        self.assertIn("XML parse error", data["log"])

    def test_strict_compile_refuses_what_it_would_not_do(self):
        request = {"master": "basic.qel", "features": ["BASE", "NOPE"]}
        status, lenient = self.service.json("POST", "/api/compile", request)
        self.assertEqual(lenient["result"], "0x00000000")
        self.assertIn("program", lenient)
        warnings = [d for d in lenient["diagnostics"] if d["severity"] == "warning"]
        self.assertTrue(any("NOPE" in d["message"] for d in warnings), lenient["diagnostics"])
        for d in warnings:
            self.assertIn(d["message"], lenient["log"])
        status, strict = self.service.json("POST", "/api/compile", dict(request, strict=True))
        self.assertEqual(status, 200)
        self.assertEqual(strict["result_name"], "E_FAIL")
        self.assertNotIn("program", strict)
        self.assertTrue(any("NOPE" in reason for reason in strict["refusals"]), strict)
        # As the command line's --strict refuses it.
        cli = qelc("compile", os.path.join(self.root, "basic.qel"), "-f", "BASE", "-f", "NOPE", "--strict",
                   "-o", os.path.join(self.base, "x.zrf"), check=False)
        self.assertEqual(cli.returncode, 1)
        for reason in strict["refusals"]:
            self.assertIn(reason, cli.stderr.decode())
        # Without anything it would not do, strict changes nothing.
        status, clean = self.service.json("POST", "/api/compile",
                                          {"master": "basic.qel", "features": ["BASE"], "strict": True})
        self.assertEqual(clean["result"], "0x00000000")
        self.assertEqual(base64.b64decode(clean["program"]),
                         self.cli_program(os.path.join(self.root, "basic.qel"), ["-f", "BASE", "--strict"]))

    def test_raw_format_answers_with_the_program_itself(self):
        request = {"master": "basic.qel", "features": ["BASE", "LHD"]}
        status, headers, body = self.service.request("POST", "/api/compile?format=raw", request)
        self.assertEqual(status, 200)
        self.assertEqual(headers["Content-Type"], "application/xml")
        self.assertEqual(headers["X-QEL-Result"], "0x00000000")
        self.assertEqual(headers["X-QEL-Result-Name"], "S_OK")
        self.assertTrue(headers["X-QEL-Status"].startswith("Compile complete"))
        _, data = self.service.json("POST", "/api/compile", request)
        self.assertEqual(body, base64.b64decode(data["program"]))
        # A failure is no program: an error status, so `curl --fail -o` writes nothing.
        status, headers, body = self.service.request(
            "POST", "/api/compile?format=raw", {"master": "broken.qel"})
        self.assertEqual(status, 422)
        self.assertNotEqual(headers["X-QEL-Result"], "0x00000000")
        self.assertNotIn("program", json.loads(body))

    def test_check_gives_the_command_lines_json(self):
        master = os.path.join(self.root, "faults.qel")
        table = os.path.join(TEST_DATA, "check", "faults.csv")
        with open(table, newline="") as f:
            rows = list(csv.reader(f))
        cases = [
            ({}, []),
            ({"floating_pins": rows}, ["--floating-pins", table]),
            ({"floating_pins": rows, "options": "f"}, ["--floating-pins", table, "--options", "f"]),
        ]
        for fields, args in cases:
            with self.subTest(fields=fields):
                status, _, body = self.service.request("POST", "/api/check", dict(fields, master="faults.qel"))
                self.assertEqual(status, 200)
                expected = qelc("check", master, "--format", "json", *args, check=False).stdout.decode()
                # The table has no file here: its rows are its lines.
                self.assertEqual(body.decode(), expected.replace(json.dumps(table)[1:-1], "floating_pins"))
                self.assertTrue(json.loads(body)["diagnostics"])

    def test_check_compiles_the_variants(self):
        variants = [{"features": ["BASE", "LHD"]}, {"features": ["BASE", "NOPE"], "missing_feature_error": True},
                    {"features": ["BASE", "PWRWIN"], "variables": {"$NOPE": "1"}, "strict": True}]
        lines = os.path.join(self.base, "variants.jsonl")
        with open(lines, "w") as f:
            for v in variants:
                f.write(json.dumps(dict(v, output="-")) + "\n")
        status, _, body = self.service.request("POST", "/api/check", {"master": "basic.qel", "variants": variants})
        self.assertEqual(status, 200)
        expected = qelc("check", os.path.join(self.root, "basic.qel"), "--variants", lines, "--format", "json",
                        check=False).stdout.decode()
        self.assertEqual(body.decode(), expected.replace(lines, "variants"))
        self.assertIn("NOPE", body.decode())

    def test_report_gives_the_command_lines_json(self):
        for fields, args in [({"features": ["BASE", "LHD"]}, ["-f", "BASE", "-f", "LHD"]),
                             ({"features": ["BASE"], "variables": {"$CTN": "9"}}, ["-f", "BASE", "--var", "$CTN=9"]),
                             # A compile that fails has a report that says why.
                             ({"features": ["NOPE"]}, ["-f", "NOPE"]),
                             # So has a variant that stops before the compile: a feature
                             # list the master refuses, a master that does not load.
                             ({"features": ["BASE", "NOPE"], "missing_feature_error": True},
                              ["-f", "BASE", "-f", "NOPE", "--missing-feature-error"]),
                             ({"master": "broken.qel", "features": ["BASE"]}, ["-f", "BASE"])]:
            with self.subTest(fields=fields):
                request = dict({"master": "basic.qel"}, **fields)
                status, _, body = self.service.request("POST", "/api/report", request)
                self.assertEqual(status, 200, body)
                expected = qelc("report", os.path.join(self.root, request["master"]), "--format", "json", *args,
                                check=False)
                self.assertEqual(expected.returncode, 1 if "NOPE" in args or request["master"] == "broken.qel" else 0)
                self.assertEqual(json.loads(body), json.loads(expected.stdout))
        # A variant strict refuses is not compiled, so there is nothing to report; the
        # command line writes no report either.
        status, data = self.service.json("POST", "/api/report",
                                         {"master": "basic.qel", "features": ["NOPE"], "strict": True})
        self.assertEqual(status, 422)
        self.assertIn("'NOPE'", data["error"])
        refused = qelc("report", os.path.join(self.root, "basic.qel"), "-f", "NOPE", "--strict", "--format", "json",
                       check=False)
        self.assertEqual((refused.returncode, refused.stdout), (1, b""))

    def test_report_with_the_compiles_diagnostics(self):
        # The report as the command line gives it, beside the records of the same
        # compile as `qelc compile --format json` gives them, and its advice.
        with open(HARNESS, "rb") as f:
            text = f.read()
        self.assertIn(b'<Jump cell="11" next="1"/>', text)
        badlink = os.path.join(self.root, "sub", "badlink.qel")
        with open(badlink, "wb") as f:
            f.write(text.replace(b'<Jump cell="11" next="1"/>', b'<Jump cell="11" next="42"/>'))
        try:
            for master, features in [("basic.qel", ["BASE", "PWRWN"]), ("sub/badlink.qel", ["BASE"])]:
                with self.subTest(master=master):
                    path = os.path.join(self.root, master)
                    args = [a for code in features for a in ("-f", code)]
                    status, data = self.service.json("POST", "/api/report?diagnostics=1",
                                                     {"master": master, "features": features})
                    self.assertEqual(status, 200, data)
                    self.assertEqual(sorted(data), ["advice", "diagnostics", "report"])
                    report = qelc("report", path, "--format", "json", *args, check=False)
                    self.assertEqual(data["report"], json.loads(report.stdout))
                    compiled = qelc("compile", path, "-o", os.path.join(self.base, "x.zrf"), "--format", "json",
                                    *args, check=False)
                    # The command line lists its own advice as records first, then the
                    # compile's records.
                    listed = json.loads(compiled.stdout)["diagnostics"]
                    own = [d for d in listed if d["message"] in data.get("advice", [])]
                    self.assertEqual(len(own), len(data.get("advice", [])), listed)
                    self.assertEqual(own + data["diagnostics"], listed)
                    self.assertTrue(data["diagnostics"])
                    # A code near one of the catalogue's is named with the one probably meant.
                    self.assertEqual(bool(data["advice"]), "PWRWN" in features, data["advice"])
                    for advice in data["advice"]:
                        self.assertIn(advice, compiled.stderr.decode())
            # The located cause of the failed one, not only the log's line.
            self.assertIn({"file": os.path.join(self.root, "sub", "badlink.qel"), "severity": "error",
                           "code": "link-target-missing", "cell": 11},
                          [{k: d.get(k) for k in ("file", "severity", "code", "cell")} for d in data["diagnostics"]])
        finally:
            os.remove(badlink)
        status, data = self.service.json("POST", "/api/report?diagnostics=yes", {"master": "basic.qel"})
        self.assertEqual(status, 400)
        self.assertIn("'diagnostics'", data["error"])

    def test_diff_gives_the_command_lines_json(self):
        before = {"master": "basic.qel", "features": ["BASE"]}
        after = {"master": "basic.qel", "features": ["BASE", "LHD"], "variables": {"$CTN": "12"}}
        status, data = self.service.json("POST", "/api/diff", {"before": before, "after": after})
        self.assertEqual(status, 200)
        a = os.path.join(self.base, "a.zrf")
        b = os.path.join(self.base, "b.zrf")
        master = os.path.join(self.root, "basic.qel")
        qelc("compile", master, "-f", "BASE", "-o", a)
        qelc("compile", master, "-f", "BASE", "-f", "LHD", "--var", "$CTN=12", "-o", b)
        expected = qelc("diff", a, b, "--format", "json", check=False)
        self.assertEqual(expected.returncode, 1)
        self.assertTrue(data["differ"])
        self.assertEqual(data["diff"], json.loads(expected.stdout))
        self.assertEqual(data["after"]["result"], "0x00000000")
        # The same variant twice differs in nothing.
        status, same = self.service.json("POST", "/api/diff", {"before": before, "after": before})
        self.assertFalse(same["differ"])
        # A side that does not compile has no diff, and says why.
        status, failed = self.service.json("POST", "/api/diff", {"before": before, "after": {"master": "broken.qel"}})
        self.assertEqual(status, 200)
        self.assertIsNone(failed["diff"])
        self.assertNotEqual(failed["after"]["result"], "0x00000000")

    def test_page_at_the_root(self):
        status, headers, body = self.service.request("GET", "/")
        self.assertEqual(status, 200)
        self.assertTrue(headers["Content-Type"].startswith("text/html"))
        self.assertTrue(body.lstrip().lower().startswith(b"<!doctype html"))


class Refusals(ServiceTest):
    def test_refusals_name_their_reason(self):
        pin_row = ["Continuity", "W1", "X1"]
        cases = [
            # (method, path, body, status, a part of the error)
            ("POST", "/api/compile", '{"master": "basic.qel"', 400, "malformed JSON"),
            ("POST", "/api/compile", "", 400, "malformed JSON"),
            ("POST", "/api/compile", "[1, 2]", 400, "JSON object"),
            ("POST", "/api/compile", {"master": "basic.qel", "featurez": []}, 400, "'featurez'"),
            ("POST", "/api/compile", '{"master": "basic.qel", "features": ["BASE"], "features": ["LHD"]}', 400,
             "'features' is given twice"),
            ("POST", "/api/diff", '{"before": {"master": "basic.qel"}, "after": {"master": "a.qel", "master": "b.qel"}}',
             400, "'master' is given twice"),
            # The same name in two objects is no repetition.
            ("POST", "/api/diff", '{"before": {"master": "basic.qel"}, "after": {"master": "nothere.qel"}}', 404,
             "nothere.qel"),
            ("POST", "/api/compile", {"features": ["BASE"]}, 400, "'master'"),
            ("POST", "/api/compile", {"master": "basic.qel", "features": "BASE"}, 400, "'features'"),
            ("POST", "/api/compile", {"master": "basic.qel", "features": [1]}, 400, "'features'"),
            ("POST", "/api/compile", {"master": "basic.qel", "variables": {"$A": 1}}, 400, "'variables.$A'"),
            ("POST", "/api/compile", {"master": "basic.qel", "variables": {"A=B": "1"}}, 400, "'='"),
            ("POST", "/api/compile", {"master": "basic.qel", "strict": "yes"}, 400, "'strict'"),
            ("POST", "/api/compile", {"master": "basic.qel", "floating_pins": [pin_row]}, 400, "row 1"),
            ("POST", "/api/compile", {"master": "basic.qel", "floating_pins": "/etc/passwd"}, 400, "floating_pins"),
            ("POST", "/api/compile", {"master": "basic.qel", "program_name": "a\u0000b"}, 400, "NUL"),
            ("POST", "/api/compile?format=zip", {"master": "basic.qel"}, 400, "zip"),
            ("POST", "/api/check", {"master": "basic.qel", "verbose": True}, 400, "'verbose'"),
            ("POST", "/api/check", {"master": "basic.qel", "variants": [{"output": "/tmp/x"}]}, 400,
             "'variants[0].output'"),
            ("POST", "/api/check", {"master": "basic.qel", "variants": [{"floating_pins": "/etc/passwd"}]}, 400,
             "variants[0].floating_pins"),
            ("POST", "/api/report", {"master": "basic.qel", "format": "html"}, 400, "'format'"),
            ("POST", "/api/diff", {"before": {"master": "basic.qel"}}, 400, "'after'"),
            ("POST", "/api/diff", {"before": {"master": "basic.qel"}, "after": {"master": "basic.qel", "x": 1}}, 400,
             "'after.x'"),
            ("POST", "/api/compile", {"master": "nothere.qel"}, 404, "nothere.qel"),
            ("POST", "/api/compile", {"master": "notes.txt"}, 404, "notes.txt"),
            ("POST", "/api/compile", {"master": "sub"}, 404, "sub"),
            ("POST", "/api/compile", {"master": "pipe.qel"}, 404, "pipe.qel"),
            ("POST", "/api/report", {"master": "nothere.qel"}, 404, "nothere.qel"),
            ("POST", "/api/check", {"master": "nothere.qel"}, 404, "nothere.qel"),
            ("GET", "/api/masters/nothere.qel/features", None, 404, "nothere.qel"),
            ("GET", "/api/nothing", None, 404, "endpoint"),
        ]
        for method, path, body, status, reason in cases:
            with self.subTest(path=path, body=body):
                got, headers, data = self.service.request(method, path, body)
                self.assertEqual(got, status, data)
                self.assertEqual(headers["Content-Type"], "application/json")
                self.assertIn(reason, json.loads(data)["error"])

    def test_nothing_outside_the_root_is_opened(self):
        watch = OpenWatch(self.outside)
        try:
            escapes = ["../outside/secret.qel", self.outside + "/secret.qel", "/etc/hostname.qel", "escape.qel",
                       "fifo.qel", "outdir/secret.qel", "outdir/fifo.qel", "sub/../../outside/secret.qel",
                       "./basic.qel/../../outside/secret.qel"]
            for name in escapes:
                for method, path, body in [("POST", "/api/compile", {"master": name}),
                                           ("POST", "/api/report", {"master": name}),
                                           ("POST", "/api/check", {"master": name}),
                                           ("POST", "/api/compile?format=raw", {"master": name}),
                                           ("GET", "/api/masters/%s/features" % name, None)]:
                    with self.subTest(name=name, path=path):
                        status, _, data = self.service.request(method, path, body)
                        self.assertIn(status, (403, 404), data)
                        self.assertIn("error", json.loads(data))
            # A name spelt with escapes reaches the store decoded, and is refused there.
            status, _, _ = self.service.request("GET", "/api/masters/%2e%2e%2foutside%2fsecret.qel/features")
            self.assertIn(status, (403, 404))
            # The listing does not look through the links either.
            self.service.request("GET", "/api/masters")
            self.assertEqual(watch.events(), b"", "the service opened something outside its root")
            # The watch works: an open of our own is seen.
            with open(os.path.join(self.outside, "secret.qel"), "rb") as f:
                f.read(1)
            self.assertNotEqual(watch.events(), b"")
        finally:
            watch.close()

    def test_no_external_entity_or_subset_is_opened(self):
        watch = OpenWatch(self.outside)
        try:
            variant = {"master": "entity.qel", "features": ["BASE"]}
            for method, path, body in [("POST", "/api/compile", variant), ("POST", "/api/compile?format=raw", variant),
                                       ("POST", "/api/report", variant), ("POST", "/api/check", {"master": "entity.qel"}),
                                       ("GET", "/api/masters/entity.qel/features", None)]:
                with self.subTest(path=path):
                    _, _, data = self.service.request(method, path, body)
                    self.assertIn("Reference to the external entity 'e', which is never read", data.decode(), data)
            self.assertEqual(watch.events(), b"", "the service opened a file the declaration names")
        finally:
            watch.close()

    def test_escapes_are_forbidden(self):
        for name in ["../outside/secret.qel", self.outside + "/secret.qel", "escape.qel", "outdir/secret.qel"]:
            with self.subTest(name=name):
                status, data = self.service.json("POST", "/api/compile", {"master": name})
                self.assertEqual(status, 403)
                self.assertIn("outside the root", data["error"])


class BodyLimit(ServiceTest):
    options = ("--max-body", "2000")

    def test_body_over_the_limit(self):
        request = {"master": "basic.qel", "program_name": "x" * 1500}
        status, data = self.service.json("POST", "/api/compile", request)
        self.assertEqual(status, 200)
        request["program_name"] = "x" * 2500
        status, data = self.service.json("POST", "/api/compile", request)
        self.assertEqual(status, 413)
        self.assertIn("2000 bytes", data["error"])

    def test_bound_holds_however_the_body_is_sent(self):
        # A body without a declared length, and one that expands: the bound is on the
        # bytes the service would hold, not on what the headers announce.
        def chunked(body):
            return {"body": iter([body[:700], body[700:]]), "encode_chunked": True, "headers": {}}

        def gzipped(body):
            return {"body": gzip.compress(body), "headers": {"Content-Encoding": "gzip"}}

        for name, send in [("chunked", chunked), ("gzip", gzipped)]:
            for size, status in [(1500, 200), (2500, 413), (200000, 413)]:
                with self.subTest(sent=name, size=size):
                    body = json.dumps({"master": "basic.qel", "features": ["BASE"],
                                       "program_name": "x" * size}).encode()
                    how = send(body)
                    conn = http.client.HTTPConnection("127.0.0.1", self.service.port, timeout=120)
                    try:
                        conn.request("POST", "/api/compile", how["body"],
                                     dict(how["headers"], **{"Content-Type": "application/json"}),
                                     encode_chunked=how.get("encode_chunked", False))
                        response = conn.getresponse()
                        data = json.loads(response.read())
                    finally:
                        conn.close()
                    self.assertEqual(response.status, status, data.get("error", data.get("result")))
                    if status == 200:
                        self.assertEqual(data["result"], "0x00000000")
                    else:
                        self.assertIn("2000 bytes", data["error"])

    def test_connection_after_a_refused_body_serves_the_next_request(self):
        # The rest of a refused body is not taken for a request of its own: the next
        # request on the same connection is answered as itself.
        chunk = b"x" * 5000
        refused = (b"POST /api/compile HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n" +
                   b"%x\r\n" % len(chunk) + chunk + b"\r\n0\r\n\r\n")
        listing = b"GET /api/masters HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
        with socket.create_connection(("127.0.0.1", self.service.port), timeout=120) as conn:
            # One reader for every answer, so that none is lost in a buffer between two.
            stream = conn.makefile("rb")

            class Shared:
                """The reader, as a socket's file that a response may close without closing it."""

                def makefile(self, mode):
                    return self

                def readline(self, *limit):
                    return stream.readline(*limit)

                def read(self, *size):
                    return stream.read(*size)

                def readinto(self, buffer):
                    return stream.readinto(buffer)

                def close(self):
                    pass

            answers = []
            for request in (refused, listing):
                conn.sendall(request)
                response = http.client.HTTPResponse(Shared())
                response.begin()
                answers.append((response.status, json.loads(response.read())))
            stream.close()
        self.assertEqual(answers[0][0], 413, answers[0])
        self.assertEqual(answers[1][0], 200, answers[1])
        self.assertIn("masters", answers[1][1])


class Token(ServiceTest):
    options = ("--token", "s3cret-token")

    def test_token_is_needed(self):
        cases = [
            ({}, 401),
            ({"Authorization": "Bearer wrong"}, 401),
            ({"Authorization": "Bearer s3cret-toke"}, 401),
            ({"Authorization": "Bearer s3cret-token2"}, 401),
            ({"Authorization": "s3cret-token"}, 401),
            ({"Authorization": "Basic s3cret-token"}, 401),
            ({"Authorization": "Bearer s3cret-token"}, 200),
        ]
        for headers, status in cases:
            for method, path, body in [("GET", "/api/masters", None), ("GET", "/", None),
                                       ("POST", "/api/compile", {"master": "basic.qel"})]:
                with self.subTest(headers=headers, path=path):
                    got, answer, data = self.service.request(method, path, body, headers)
                    self.assertEqual(got, status)
                    if status == 401:
                        self.assertIn("error", json.loads(data))
                        self.assertEqual(answer["WWW-Authenticate"], "Bearer")


    def test_empty_token_is_refused(self):
        # "--token ${QELC_TOKEN}" with the variable unset: no service open to anyone.
        result = subprocess.run([QELC, "serve", "--root", self.root, "--listen", "127.0.0.1:0", "--token", ""],
                                capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stdout, b"")
        self.assertIn(b"--token is empty", result.stderr)


class Load(ServiceTest):
    options = ("-j", "4")

    def test_concurrent_compiles_each_get_their_own_program(self):
        def compile(i):
            return i, self.service.json("POST", "/api/compile",
                                        {"master": "basic.qel", "features": ["BASE", "LHD"] if i % 2 else ["BASE"],
                                         "variables": {"$CTN": str(1000 + i)}})

        with concurrent.futures.ThreadPoolExecutor(max_workers=64) as pool:
            answers = list(pool.map(compile, range(64)))
        master = os.path.join(self.root, "basic.qel")
        for i, (status, data) in answers:
            with self.subTest(i=i):
                self.assertEqual(status, 200)
                program = base64.b64decode(data["program"])
                args = ["-f", "BASE"] + (["-f", "LHD"] if i % 2 else []) + ["--var", "$CTN=%d" % (1000 + i)]
                self.assertEqual(program, self.cli_program(master, args))
                self.verify(program)

    def test_edited_master_is_read_again(self):
        path = os.path.join(self.root, "edited.qel")
        shutil.copy(HARNESS, path)
        first = self.service.json("POST", "/api/compile", {"master": "edited.qel", "features": ["BASE"]})[1]
        with open(HARNESS, "rb") as f:
            text = f.read()
        self.assertIn(b"DH-200 front door", text)
        # The same size and the same modification time, a new inode: still a new file.
        renamed = text.replace(b"DH-200 front door", b"DH-200 front DOOR")
        old = os.stat(path)
        staged = path + ".new"
        with open(staged, "wb") as f:
            f.write(renamed)
        os.utime(staged, ns=(old.st_atime_ns, old.st_mtime_ns))
        os.rename(staged, path)
        second = self.service.json("POST", "/api/compile", {"master": "edited.qel", "features": ["BASE"]})[1]
        self.assertIn(b"DH-200 front DOOR", base64.b64decode(second["program"]))
        # Edited in place: a new modification time.
        with open(path, "wb") as f:
            f.write(text.replace(b"DH-200 front door", b"DH-201 front door"))
        third = self.service.json("POST", "/api/compile", {"master": "edited.qel", "features": ["BASE"]})[1]
        program = base64.b64decode(third["program"])
        self.assertIn(b"DH-201 front door", program)
        self.assertEqual(program, self.cli_program(path, ["-f", "BASE"]))
        self.assertIn(b"DH-200 front door", base64.b64decode(first["program"]))


class Shutdown(unittest.TestCase):
    def setUp(self):
        self.base = tempfile.mkdtemp(prefix="qelc-serve-test-")
        self.root, _ = make_root(self.base)

    def tearDown(self):
        shutil.rmtree(self.base)

    def test_signals_end_it_cleanly(self):
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(sig=sig):
                service = Service(self.root)
                self.assertEqual(service.request("GET", "/api/masters")[0], 200)
                self.assertEqual(service.stop(sig), 0)

    def test_running_request_is_answered_after_the_signal(self):
        service = Service(self.root, "--max-body", str(96 << 20))
        # A body larger than what the socket buffers of both ends hold: once most of
        # it is sent, the service is reading it, so the request is running.
        request = json.dumps({"master": "basic.qel", "features": ["BASE"]}).encode()
        body = request[:-1] + b" " * (80 << 20) + request[-1:]
        with socket.create_connection(("127.0.0.1", service.port)) as conn:
            conn.sendall(b"POST /api/compile HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                         b"Connection: close\r\nContent-Length: %d\r\n\r\n" % len(body))
            cut = len(body) - (4 << 20)
            rmem_max = int(open("/proc/sys/net/ipv4/tcp_rmem").read().split()[2])
            wmem_max = int(open("/proc/sys/net/ipv4/tcp_wmem").read().split()[2])
            self.assertGreater(cut, rmem_max + wmem_max, "the socket buffers could hold the whole body")
            conn.sendall(body[:cut])
            service.proc.send_signal(signal.SIGTERM)
            conn.sendall(body[cut:])
            response = http.client.HTTPResponse(conn)
            response.begin()
            self.assertEqual(response.status, 200)
            data = json.loads(response.read())
        self.assertEqual(data["result"], "0x00000000")
        self.assertTrue(base64.b64decode(data["program"]).startswith(b"<?xml"))
        self.assertEqual(service.stop(), 0)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[1:]], verbosity=2)
