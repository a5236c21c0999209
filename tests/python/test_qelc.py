"""The Python module against the command line: the same variant gives the same bytes,
log and status through qelc.compile, a qelc.Master and `qelc compile`; failures are
Results, bad rows ValueError, a master that does not load LoadError."""

import os
import subprocess
import threading
import types
from pathlib import Path

import pytest

import qelc

QELC = os.environ["QELC"]
EXAMPLES = Path(os.environ["QEL_EXAMPLES"])
TEST_DATA = Path(os.environ["QEL_TEST_DATA"])
HARNESS = EXAMPLES / "harness.qel"
FAULTS = TEST_DATA / "check" / "faults.qel"

E_FAIL = 0x80004005
E_INVALIDARG = 0x80070057
STG_E_FILENOTFOUND = 0x80030002

VARIANT_A = dict(
    features=["BASE", "LHD", "KIT-MIRROR"],
    kits=["KIT-MIRROR"],
    variables={"$CTN": "4711", "$PRT": "DH-200-013"},
    floating_pins=[["Continuity", "W5", "J1", "PX"], ["Left Hand Speaker", "W12", "X-101", "PY"]],
    options="as-",
)


def command_line(variant, workdir):
    """The `qelc compile` arguments of a variant given as qelc.compile's keywords."""
    args = [QELC, "compile", str(HARNESS), "-o", "out.zrf", "--log", "qelc.log",
            "--log-level", variant.get("log_level", "warning")]
    for code in variant.get("features", []):
        args += ["-f", code]
    for code in variant.get("kits", []):
        args += ["-k", code]
    for name, value in sorted(variant.get("variables", {}).items()):
        args += ["--var", f"{name}={value}"]
    if variant.get("floating_pins"):
        (workdir / "pins.csv").write_text("".join(",".join(row) + "\n" for row in variant["floating_pins"]))
        args += ["--floating-pins", "pins.csv"]
    if variant.get("options"):
        args += ["--options", variant["options"]]
    if variant.get("program_name"):
        args += ["--program-name", variant["program_name"]]
    if variant.get("warnings_as_errors"):
        args.append("--warnings-as-errors")
    if variant.get("missing_feature_error"):
        args.append("--missing-feature-error")
    return args


VARIANTS = [
    pytest.param(VARIANT_A, True, id="variant-a"),
    pytest.param(dict(features=["BASE", "NOPE"]), True, id="unknown-code"),
    pytest.param(dict(features=["BASE", "PWRWIN"], variables={"$PRT": "DH-200-020"}, program_name="door",
                      log_level="all"), True, id="program-name-log-all"),
    pytest.param(dict(features=["BASE", "NOPE"], missing_feature_error=True), False, id="missing-feature-error"),
    pytest.param(dict(features=[]), False, id="no-features"),
]


@pytest.mark.parametrize("variant,succeeds", VARIANTS)
def test_same_bytes_log_and_status_as_the_command_line(tmp_path, variant, succeeds):
    run = subprocess.run(command_line(variant, tmp_path), cwd=tmp_path, capture_output=True, text=True)
    assert run.returncode == (0 if succeeds else 1), run.stderr
    out = tmp_path / "out.zrf"
    expected_log = (tmp_path / "qelc.log").read_bytes().decode()
    expected_program = out.read_bytes() if succeeds else None
    assert out.exists() == succeeds
    if succeeds:
        out.unlink()

    r = qelc.compile(HARNESS, out, **variant)
    assert r.ok == succeeds and bool(r) == succeeds
    assert r.log == expected_log
    if succeeds:
        assert (r.code, r.code_name) == (0, "S_OK")
        assert r.status + "\n" == run.stdout
        assert out.read_bytes() == expected_program
        out.unlink()
    else:
        assert (r.code, r.code_name) == (E_FAIL, "E_FAIL")
        assert r.status == ""
        assert not out.exists()
        assert any(d.severity == "error" for d in r.diagnostics)

    in_memory = qelc.compile_to_memory(str(HARNESS), **variant)
    assert in_memory.program == expected_program

    master = qelc.Master(HARNESS)
    from_master = master.compile(out, **variant)
    assert (from_master.code, from_master.log, from_master.status) == (r.code, r.log, r.status)
    assert (out.read_bytes() if succeeds else None) == expected_program
    assert master.compile_to_memory(**variant).program == expected_program


def test_master_features_in_the_order_qelc_lists_them():
    run = subprocess.run([QELC, "features", str(HARNESS)], capture_output=True, text=True, check=True)
    master = qelc.Master(str(HARNESS))
    assert master.features == run.stdout.splitlines()
    assert master.name == str(HARNESS)


def test_a_failing_compile_is_a_result_with_its_error(tmp_path):
    r = qelc.compile(HARNESS, tmp_path / "out.zrf", features=["BASE", "NOPE"], missing_feature_error=True)
    assert not r.ok
    assert r.code == E_FAIL and r.code_name == "E_FAIL"
    errors = [d for d in r.diagnostics if d.severity == "error"]
    assert errors and all(isinstance(d.message, str) and d.message for d in errors)
    assert not (tmp_path / "out.zrf").exists()


def test_a_nul_in_a_name_is_a_failing_result(tmp_path):
    r = qelc.compile(HARNESS, tmp_path / "out.zrf", features=["BASE", "LH\0D"])
    assert (r.ok, r.code, r.code_name) == (False, E_INVALIDARG, "E_INVALIDARG")
    assert [(d.severity, d.code, d.feature) for d in r.diagnostics] == [("error", "nul-in-argument", "LH")]
    assert r.log == ""
    assert not (tmp_path / "out.zrf").exists()


@pytest.mark.parametrize("rows,row,found", [
    ([["Continuity", "W5", "J1"]], 1, "has 3 fields"),
    ([["Continuity", "W5", "J1", "PX"], ["Continuity", "W5", "J1", "PX", "extra"]], 2, "has 5 fields"),
    ([["Continuity", "W5", "J1", "PX"], "Continuity,W5,J1,PX"], 2, "is not a list of fields"),
    ([["Continuity", "W5", "J1", 7]], 1, "field 4 is not a string"),
    ([[]], 1, "has 0 fields"),
])
def test_a_floating_pin_row_that_is_not_four_strings_raises_value_error(tmp_path, rows, row, found):
    master = qelc.Master(HARNESS)
    calls = [
        lambda: qelc.compile(HARNESS, tmp_path / "out.zrf", features=["BASE"], floating_pins=rows),
        lambda: master.compile(tmp_path / "out.zrf", features=["BASE"], floating_pins=rows),
        lambda: master.compile_to_memory(features=["BASE"], floating_pins=rows),
        lambda: qelc.check(HARNESS, floating_pins=rows),
    ]
    for call in calls:
        with pytest.raises(ValueError) as raised:
            call()
        message = str(raised.value)
        assert f"floating-pin row {row} " in message or f"floating-pin row {row}," in message
        assert found in message
        assert "a row has four fields" in message
    assert not (tmp_path / "out.zrf").exists()


@pytest.mark.parametrize("keyword,value", [
    ("features", "BASE"),
    ("kits", "KIT-MIRROR"),
    ("features", ["BASE", 1]),
    ("variables", [("$CTN", "1")]),
    ("variables", {"$CTN": 1}),
])
def test_arguments_of_the_wrong_type_raise_type_error(tmp_path, keyword, value):
    with pytest.raises(TypeError):
        qelc.compile(HARNESS, tmp_path / "out.zrf", **{keyword: value})
    assert not (tmp_path / "out.zrf").exists()


def test_variables_may_be_any_mapping():
    given = {"$CTN": "4711", "$PRT": "DH-200-013"}
    as_dict = qelc.compile_to_memory(HARNESS, features=["BASE"], variables=given)
    as_proxy = qelc.compile_to_memory(HARNESS, features=["BASE"], variables=types.MappingProxyType(given))
    other = qelc.compile_to_memory(HARNESS, features=["BASE"], variables={**given, "$CTN": "4712"})
    assert as_dict.ok and as_proxy.program == as_dict.program
    assert other.program != as_dict.program


def test_an_unknown_log_level_raises_value_error(tmp_path):
    with pytest.raises(ValueError, match="log_level"):
        qelc.compile(HARNESS, tmp_path / "out.zrf", features=["BASE"], log_level="loud")


def test_a_missing_master_raises_load_error_with_its_diagnostics(tmp_path):
    missing = tmp_path / "none.qel"
    with pytest.raises(qelc.LoadError) as raised:
        qelc.Master(missing)
    error = raised.value
    assert error.code == STG_E_FILENOTFOUND and error.code_name == "STG_E_FILENOTFOUND"
    assert any(d.severity == "error" for d in error.diagnostics)
    assert "none.qel" in str(error)
    # The function form reports the same as a Result.
    r = qelc.compile(missing, tmp_path / "out.zrf", features=["BASE"])
    assert (r.ok, r.code) == (False, STG_E_FILENOTFOUND)


def test_a_master_that_does_not_parse_raises_load_error(tmp_path):
    broken = tmp_path / "broken.qel"
    broken.write_text("<Editor><Harness>")
    with pytest.raises(qelc.LoadError) as raised:
        qelc.Master(broken)
    assert raised.value.code != 0
    assert any(d.severity == "error" for d in raised.value.diagnostics)


def test_check_finds_the_faults_of_a_master_at_their_lines():
    found = qelc.check(FAULTS)
    at = {(d.code, d.line) for d in found if d.file == str(FAULTS)}
    for code, line in [("unknown-phase", 16), ("var-without-val", 50), ("unknown-test-phase", 57),
                       ("link-target-missing", 64)]:
        assert (code, line) in at
    assert {d.severity for d in found} <= {"error", "warning", "note"}


def test_a_nul_in_the_name_of_a_checked_master_is_its_diagnostic():
    found = qelc.check(str(FAULTS) + "\0.bak")
    assert [(d.severity, d.code, d.file, d.line) for d in found] == [("error", "nul-in-argument", str(FAULTS), 0)]


def test_check_reads_floating_pin_rows_as_lines_of_the_table():
    found = qelc.check(str(FAULTS), floating_pins=[["PA", "W1", "J2", "Z"], ["PQ", "W1", "J1", "A"]])
    table = [(d.line, d.code) for d in found if d.file == "floating pins"]
    assert table == [(2, "table-unknown-phase")]


def test_the_same_master_compiles_in_many_threads_as_one_by_one():
    master = qelc.Master(HARNESS)
    variants = [dict(features=["BASE"]), dict(features=["BASE", "LHD"]), VARIANT_A,
                dict(features=["BASE", "RHD", "PWRWIN"])]
    alone = [master.compile_to_memory(**v).program for v in variants]
    assert all(alone)
    together = [None] * 12

    def work(i):
        together[i] = master.compile_to_memory(**variants[i % len(variants)]).program

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(together))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert together == [alone[i % len(variants)] for i in range(len(together))]


def test_result_names():
    assert qelc.result_name(0) == "S_OK"
    assert qelc.result_name(E_FAIL) == "E_FAIL"
    assert qelc.result_name(STG_E_FILENOTFOUND) == "STG_E_FILENOTFOUND"
    assert qelc.result_name(0x80041234) == "0x80041234"


def test_an_unknown_code_is_a_warning_diagnostic(tmp_path):
    r = qelc.compile(HARNESS, tmp_path / "out.zrf", features=["BASE", "NOPE"])
    assert r.ok
    warnings = [d for d in r.diagnostics if d.severity == "warning"]
    assert any("'NOPE'" in d.message for d in warnings), r.diagnostics


@pytest.mark.parametrize("variant,fails", [
    pytest.param(dict(features=["BASE", "LHD"]), False, id="clean"),
    pytest.param(dict(features=["BASE", "NOPE"]), True, id="unknown-code"),
    pytest.param(dict(features=["BASE", "NOKIT"], kits=["NOKIT"]), True, id="unknown-kit"),
    pytest.param(dict(features=["BASE"], kits=["KIT-MIRROR"]), True, id="kit-no-feature-names"),
    pytest.param(dict(features=["BASE"], options="as-", floating_pins=[["Continuity", "W5", "J1", "PX"],
                                                                       ["No Such Phase", "W5", "J1", "PX"]]),
                 True, id="row-passed-over"),
    pytest.param(dict(features=["BASE"], options="as-", floating_pins=[["Continuity", "W5", "J1", "PX"]]),
                 False, id="rows-applied"),
])
def test_strict_fails_on_any_warning_and_writes_nothing(tmp_path, variant, fails):
    lax = qelc.compile(HARNESS, tmp_path / "lax.zrf", **variant)
    assert lax.ok
    r = qelc.compile(HARNESS, tmp_path / "strict.zrf", strict=True, **variant)
    assert r.ok == (not fails)
    assert (tmp_path / "strict.zrf").exists() == (not fails)
    if fails:
        assert r.code_name == "E_FAIL" and r.status == ""
        assert r.diagnostics and {d.severity for d in r.diagnostics} == {"error"}
    else:
        assert (tmp_path / "strict.zrf").read_bytes() == (tmp_path / "lax.zrf").read_bytes()
