#!/usr/bin/env python3
"""Validates what qelc writes against the schemas that document it.

    validate_outputs.py QELC SOURCE_DIR WORK_DIR docs      the JSON of check, report and
                                                            batch, and the variants file,
                                                            against docs/schemas/
    validate_outputs.py QELC SOURCE_DIR WORK_DIR sarif SCHEMA
                                                            check --format sarif against
                                                            the SARIF 2.1.0 schema

Each output is made by running the built qelc on the bundled example and the check's
fixture. A copy of each output with one planted fault must fail, so a schema (or a
validator) that accepts anything fails the test. Exit 77 (a skip) when the SARIF
schema could not be fetched.
"""
import copy
import json
import os
import shutil
import subprocess
import sys

import jsonschema


def run(qelc, args, cwd):
    done = subprocess.run([qelc] + args, cwd=cwd, capture_output=True)
    return done.stdout.decode("utf-8")


def validator(path):
    with open(path, encoding="utf-8") as f:
        schema = json.load(f)
    cls = jsonschema.validators.validator_for(schema)
    cls.check_schema(schema)
    return cls(schema, format_checker=cls.FORMAT_CHECKER)


failures = []


def expect_valid(name, v, document):
    errors = sorted(v.iter_errors(document), key=lambda e: list(e.absolute_path))
    for e in errors[:5]:
        failures.append(f"{name}: {e.json_path}: {e.message[:300]}")
    if not errors:
        print(f"valid: {name}")


def expect_invalid(name, v, document):
    if v.is_valid(document):
        failures.append(f"{name}: a document with a planted fault was accepted")
    else:
        print(f"refused as it should be: {name}")


def main():
    qelc, source, work, mode = sys.argv[1:5]
    data = os.path.join(source, "tests", "data", "check")
    examples = os.path.join(source, "examples")
    if os.path.isdir(work):
        shutil.rmtree(work)
    os.makedirs(os.path.join(work, "out"))
    os.symlink(examples, os.path.join(work, "examples"))
    faults = [os.path.join(data, "faults.qel"), "--floating-pins", os.path.join(data, "faults.csv")]

    if mode == "sarif":
        schema = sys.argv[5]
        if not os.path.isfile(schema):
            print(f"skipped: the SARIF 2.1.0 schema was not fetched ({schema} is missing; "
                  "see scripts/fetch-sarif-schema.sh)")
            return 77
        v = validator(schema)
        sarif = json.loads(run(qelc, ["check"] + faults + ["--format", "sarif"], work))
        expect_valid("check --format sarif (planted faults)", v, sarif)
        clean = json.loads(run(qelc, ["check", os.path.join(examples, "harness.qel"), "--format", "sarif"], work))
        expect_valid("check --format sarif (the example)", v, clean)
        broken = copy.deepcopy(sarif)
        broken["runs"][0]["results"][0]["level"] = "fatal"
        expect_invalid("a SARIF result of level 'fatal'", v, broken)
    else:
        schemas = os.path.join(source, "docs", "schemas")
        check = validator(os.path.join(schemas, "check.schema.json"))
        document = json.loads(run(qelc, ["check"] + faults + ["--format", "json"], work))
        expect_valid("check --format json (planted faults)", check, document)
        variants = json.loads(run(qelc, ["check", os.path.join(examples, "harness.qel"), "--variants",
                                         os.path.join(examples, "variants.jsonl"), "--format", "json"], work))
        expect_valid("check --variants --format json (the example)", check, variants)
        broken = copy.deepcopy(document)
        broken["diagnostics"][0]["severity"] = "fatal"
        expect_invalid("a check diagnostic of severity 'fatal'", check, broken)

        report = validator(os.path.join(schemas, "report.schema.json"))
        variant_a = ["--features-file", "examples/variant-a.features", "-k", "KIT-MIRROR", "--var", "$CTN=4711",
                     "--var", "$PRT=DH-200-013", "--floating-pins", "examples/floating-pins.csv",
                     "--alt-fixture-names", "--wire-separator", "-"]
        document = json.loads(run(qelc, ["report", "examples/harness.qel"] + variant_a + ["--format", "json"], work))
        expect_valid("report --format json (variant A)", report, document)
        failed = json.loads(run(qelc, ["report", "examples/harness.qel", "-f", "BASE", "-f", "NOPE",
                                       "--missing-feature-error", "--format", "json"], work))
        expect_valid("report --format json (a failed selection)", report, failed)
        broken = copy.deepcopy(document)
        broken["phases"][0]["kept"] = "yes"
        expect_invalid("a report phase whose 'kept' is a text", report, broken)

        compile_schema = validator(os.path.join(schemas, "compile.schema.json"))
        compiled = json.loads(run(qelc, ["compile", "examples/harness.qel", "-o", os.path.join(work, "c.zrf"), "-f",
                                         "BASE", "--format", "json"], work))
        expect_valid("compile --format json (variant BASE)", compile_schema, compiled)
        failed_compile = json.loads(run(qelc, ["compile", "examples/harness.qel", "-o", os.path.join(work, "c.zrf"),
                                               "-f", "NOPE", "--missing-feature-error", "--format", "json"], work))
        expect_valid("compile --format json (a failed selection)", compile_schema, failed_compile)
        if not failed_compile["diagnostics"]:
            failures.append("compile --format json: a failed selection carries no diagnostics")
        refused = json.loads(run(qelc, ["compile", "examples/harness.qel", "-o", os.path.join(work, "c.zrf"),
                                        "-f", "BASE", "-f", "PWRWN", "--var", "CTN=1", "--floating-pins",
                                        "examples/floating-pins.csv", "--strict", "--format", "json"], work))
        expect_valid("compile --format json (refused under --strict)", compile_schema, refused)
        if len(refused["diagnostics"]) < 4:
            failures.append("compile --format json: a variant refused under --strict lacks its faults")
        broken = copy.deepcopy(failed_compile)
        broken["diagnostics"][0]["line"] = "1"
        expect_invalid("a compile diagnostic whose line is a text", compile_schema, broken)

        batch = validator(os.path.join(schemas, "batch.schema.json"))
        lines = run(qelc, ["batch", "examples/harness.qel", "--variants", "examples/variants.jsonl", "--format",
                           "json"], work).splitlines()
        if not lines:
            failures.append("batch --format json printed nothing")
        for number, line in enumerate(lines, 1):
            expect_valid(f"batch --format json, result line {number}", batch, json.loads(line))
        broken = json.loads(lines[0])
        broken["result"] = 0
        expect_invalid("a batch result line whose result is a number", batch, broken)

        variants_schema = validator(os.path.join(schemas, "variants.schema.json"))
        with open(os.path.join(examples, "variants.jsonl"), encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                if line.strip():
                    expect_valid(f"examples/variants.jsonl line {number}", variants_schema, json.loads(line))
        expect_invalid("a variants line with the key 'feature'", variants_schema, {"output": "a.zrf", "feature": ["A"]})

    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
