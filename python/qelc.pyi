"""The QEL program compiler: compiles variants of a master program into test programs."""

import os
from typing import List, Literal, Mapping, Optional, Sequence, Union

_Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
_Row = Sequence[str]  # phase (or feature code), wire, fixture, pin
_Level = Literal["error", "warning", "all", "debug"]

__version__: str

class Diagnostic:
    """One finding of a compile or a check, where it is and what it is about."""

    @property
    def severity(self) -> Literal["error", "warning", "note"]: ...
    @property
    def code(self) -> str: ...
    @property
    def message(self) -> str: ...
    @property
    def file(self) -> str: ...
    @property
    def line(self) -> int: ...
    @property
    def column(self) -> int: ...
    @property
    def phase(self) -> str: ...
    @property
    def group(self) -> str: ...
    @property
    def fixture(self) -> str: ...
    @property
    def pin(self) -> str: ...
    @property
    def wire(self) -> str: ...
    @property
    def feature(self) -> str: ...
    @property
    def variable(self) -> str: ...
    @property
    def cell(self) -> int: ...
    @property
    def row(self) -> int: ...

class Result:
    """The outcome of a load or a compile."""

    @property
    def ok(self) -> bool: ...
    @property
    def code(self) -> int:
        """The result code, unsigned: 0 (S_OK), 0x80004005 (E_FAIL), ..."""
    @property
    def code_name(self) -> str: ...
    @property
    def status(self) -> str: ...
    @property
    def log(self) -> str: ...
    @property
    def diagnostics(self) -> List[Diagnostic]: ...
    @property
    def program(self) -> Optional[bytes]: ...
    def __bool__(self) -> bool: ...

class LoadError(Exception):
    """The master program does not load."""

    diagnostics: List[Diagnostic]
    code: int
    code_name: str

def compile(
    master: _Path,
    output: _Path,
    *,
    features: Optional[Sequence[str]] = None,
    kits: Optional[Sequence[str]] = None,
    variables: Optional[Mapping[str, str]] = None,
    floating_pins: Optional[Sequence[_Row]] = None,
    options: str = "",
    warnings_as_errors: bool = False,
    missing_feature_error: bool = False,
    strict: bool = False,
    program_name: Optional[str] = None,
    log_level: _Level = "warning",
) -> Result: ...
def compile_to_memory(
    master: _Path,
    *,
    features: Optional[Sequence[str]] = None,
    kits: Optional[Sequence[str]] = None,
    variables: Optional[Mapping[str, str]] = None,
    floating_pins: Optional[Sequence[_Row]] = None,
    options: str = "",
    warnings_as_errors: bool = False,
    missing_feature_error: bool = False,
    strict: bool = False,
    program_name: Optional[str] = None,
    log_level: _Level = "warning",
) -> Result: ...

class Master:
    """A master program read once; each compile works on its own copy, from any thread."""

    def __init__(self, path: _Path) -> None: ...
    @property
    def features(self) -> List[str]: ...
    @property
    def name(self) -> str: ...
    def compile(
        self,
        output: _Path,
        *,
        features: Optional[Sequence[str]] = None,
        kits: Optional[Sequence[str]] = None,
        variables: Optional[Mapping[str, str]] = None,
        floating_pins: Optional[Sequence[_Row]] = None,
        options: str = "",
        warnings_as_errors: bool = False,
        missing_feature_error: bool = False,
        strict: bool = False,
        program_name: Optional[str] = None,
        log_level: _Level = "warning",
    ) -> Result: ...
    def compile_to_memory(
        self,
        *,
        features: Optional[Sequence[str]] = None,
        kits: Optional[Sequence[str]] = None,
        variables: Optional[Mapping[str, str]] = None,
        floating_pins: Optional[Sequence[_Row]] = None,
        options: str = "",
        warnings_as_errors: bool = False,
        missing_feature_error: bool = False,
        strict: bool = False,
        program_name: Optional[str] = None,
        log_level: _Level = "warning",
    ) -> Result: ...

def check(master: _Path, floating_pins: Optional[Sequence[_Row]] = None, options: str = "") -> List[Diagnostic]: ...
def result_name(code: int) -> str: ...
