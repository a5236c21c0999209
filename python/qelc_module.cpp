// The Python module qelc: the interface of values (qel/qel.h) with Python's types.
// Every compile runs with the interpreter's lock released, so threads compile in
// parallel; the arguments are converted and checked before that, with the lock held.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "qel/Diagnostic.h"
#include "qel/Version.h"
#include "qel/qel.h"

namespace py = pybind11;

namespace {

// A path as Python gives it: str, bytes or os.PathLike.
std::string PathArgument(const py::handle& value, const char* what) {
  // os.fspath would refuse None as well, but its message would not say which argument was wrong;
  // `what` puts the parameter's name in the TypeError.
  if (value.is_none()) throw py::type_error(std::string(what) + " must be a path, not None");
  py::object path = py::module_::import("os").attr("fspath")(value);
  // os.fspath returns str or bytes. Bytes are taken as they are, while a str reaches the engine as
  // UTF-8.
  if (py::isinstance<py::bytes>(path)) return path.cast<std::string>();
  return path.cast<std::string>();
}

// Turns an iterable of str into a vector, keeping order and duplicates. None gives an empty
// vector, so an omitted argument and an empty list mean the same to MakeVariant, and `what` names
// the argument in the error texts.
std::vector<std::string> Strings(const py::handle& value, const char* what) {
  if (value.is_none()) return {};
  // A str is itself iterable, character by character: without this check features="LHD" would pass
  // as the three codes "L", "H" and "D".
  if (py::isinstance<py::str>(value) || py::isinstance<py::bytes>(value))
    throw py::type_error(std::string(what) + " must be a list of strings, not one string");
  std::vector<std::string> items;
  for (const py::handle& item : value) {
    // The check comes before the cast because the cast to std::string would also take bytes; here
    // only str counts as a string.
    if (!py::isinstance<py::str>(item))
      throw py::type_error(std::string(what) + " must hold strings, not " +
                           std::string(py::str(py::type::of(item).attr("__name__"))));
    items.push_back(item.cast<std::string>());
  }
  return items;
}

// Rows of four strings. A row that is anything else is refused by its number, from 1,
// before any compile: the engine would skip or misread it.
std::vector<std::array<std::string, 4>> FloatingPins(const py::handle& value) {
  std::vector<std::array<std::string, 4>> rows;
  // None and an empty list both return no rows. The check function tests for None itself before
  // calling, since there the two differ.
  if (value.is_none()) return rows;
  if (py::isinstance<py::str>(value) || py::isinstance<py::bytes>(value))
    throw py::type_error("floating_pins must be a list of rows, not a string");
  std::size_t number = 0;
  for (const py::handle& row : value) {
    // Counted before any check of the row, so the first row is 1 in the messages and an empty
    // iterable never builds one.
    ++number;
    const std::string which = "floating-pin row " + std::to_string(number);
    const char* shape = "a row has four fields: phase (or feature code), wire, fixture, pin";
    // A str or bytes is a sequence too: the row "abcd" has length four and would otherwise pass as
    // four one-letter fields. Something iterable that is not a sequence, such as a generator, is
    // refused because the size and index access below need one.
    if (py::isinstance<py::str>(row) || py::isinstance<py::bytes>(row) || !py::isinstance<py::sequence>(row))
      throw py::value_error(which + " is not a list of fields; " + shape);
    // Only takes another reference to the row, with no conversion and no check of its own; the
    // sequence test above is what makes it valid.
    py::sequence fields = py::reinterpret_borrow<py::sequence>(row);
    if (fields.size() != 4)
      throw py::value_error(which + " has " + std::to_string(fields.size()) + " field" +
                            (fields.size() == 1 ? "" : "s") + "; " + shape);
    std::array<std::string, 4> cells;
    for (std::size_t i = 0; i < 4; ++i) {
      // The item is fetched once and held, so the object tested is the same one that is cast, even
      // when the row is a sequence class that computes its items.
      py::object cell = fields[i];
      if (!py::isinstance<py::str>(cell))
        throw py::value_error(which + ", field " + std::to_string(i + 1) + " is not a string; " + shape);
      cells[i] = cell.cast<std::string>();
    }
    rows.push_back(std::move(cells));
  }
  return rows;
}

// Maps the Python spelling to the enum. The match is exact: "Error" or an empty string raises
// ValueError instead of falling back to a default.
qel::LogLevel Level(const std::string& name) {
  if (name == "error") return qel::LogLevel::Error;
  if (name == "warning") return qel::LogLevel::Warning;
  if (name == "all") return qel::LogLevel::All;
  if (name == "debug") return qel::LogLevel::Debug;
  throw py::value_error("log_level must be 'error', 'warning', 'all' or 'debug', not '" + name + "'");
}

// Builds the C++ variant from the Python arguments and must run with the interpreter's lock held.
// The result holds only C++ strings, containers and flags, no reference to a Python object, which
// is what lets a compile read it after the lock is released. Arguments are checked in the order
// below, so with several bad ones the first in that order is the one raised.
qel::Variant MakeVariant(const py::object& features, const py::object& kits, const py::object& variables,
                         const py::object& floating_pins, const std::string& options, bool warnings_as_errors,
                         bool missing_feature_error, bool strict, const py::object& program_name,
                         const std::string& log_level) {
  qel::Variant v;
  v.features = Strings(features, "features");
  v.kits = Strings(kits, "kits");
  // None leaves the map empty, the same as passing an empty mapping.
  if (!variables.is_none()) {
    // Any mapping, as the type hints say; a list of pairs is not one.
    if (!py::isinstance(variables, py::module_::import("collections.abc").attr("Mapping")))
      throw py::type_error("variables must be a mapping of name to value");
    // The conversion to dict lets one loop serve other Mapping classes as well as a plain dict.
    // The temporary dict lives until the loop ends, which keeps the borrowed key and value handles
    // valid.
    for (const auto& item : py::dict(variables)) {
      if (!py::isinstance<py::str>(item.first) || !py::isinstance<py::str>(item.second))
        throw py::type_error("variables must map strings to strings");
      // The std::map sorts by name, so the order of the Python mapping is lost here: {"$PRT": ...,
      // "$CTN": ...} reaches the engine with "$CTN" first.
      v.variables[item.first.cast<std::string>()] = item.second.cast<std::string>();
    }
  }
  v.floating_pins = FloatingPins(floating_pins);
  v.options = options;
  v.warnings_as_errors = warnings_as_errors;
  v.missing_feature_error = missing_feature_error;
  v.strict = strict;
  // None leaves the name empty, so the compiler sees no difference between None and an empty
  // string.
  if (!program_name.is_none()) v.program_name = program_name.cast<std::string>();
  v.log_level = Level(log_level);
  return v;
}

// What a Python caller sees of a Result; `program` only for a compile to memory.
struct PyResult {
  // The C++ half is filled while the lock is released; `program` is a Python reference and may
  // only be created, copied, assigned or destroyed with the lock held. The bindings therefore
  // declare a PyResult outside the unlocked block and touch only `result` inside it.
  qel::Result result;
  py::object program = py::none();
};

// Failure codes are negative as signed 32-bit values. The cast gives Python the usual positive
// form: E_FAIL, -2147467259 signed, becomes 2147500037, which is 0x80004005.
std::uint32_t Code(const qel::Result& r) { return static_cast<std::uint32_t>(r.code.value()); }

std::string Repr(const qel::Diagnostic& d) {
  std::string where = d.file;
  if (d.line) where += ":" + std::to_string(d.line) + (d.column ? ":" + std::to_string(d.column) : "");
  return "<Diagnostic " + std::string(qel::SeverityName(d.severity)) + " " + d.code + " at " +
         (where.empty() ? std::string("?") : where) + ": " + d.message + ">";
}

// The keyword arguments every compile takes, in the order of the documentation.
#define QELC_VARIANT_ARGS                                                                               \
  py::kw_only(), py::arg("features") = py::none(), py::arg("kits") = py::none(),                       \
      py::arg("variables") = py::none(), py::arg("floating_pins") = py::none(), py::arg("options") = "", \
      py::arg("warnings_as_errors") = false, py::arg("missing_feature_error") = false,                 \
      py::arg("strict") = false, py::arg("program_name") = py::none(), py::arg("log_level") = "warning"

// The C++ parameters behind the keyword arguments. pybind11 pairs names with parameters by
// position, so this list must keep the order and number of the py::arg entries in
// QELC_VARIANT_ARGS; kw_only is a marker and has no parameter here. A new option needs a change in
// all three macros and in MakeVariant.
#define QELC_VARIANT_PARAMS                                                                          \
  const py::object &features, const py::object &kits, const py::object &variables,                 \
      const py::object &floating_pins, const std::string &options, bool warnings_as_errors,         \
      bool missing_feature_error, bool strict, const py::object &program_name, const std::string &log_level

// Refers to the parameters by the names QELC_VARIANT_PARAMS declares, so it works only inside a
// function whose signature uses that macro, and it must be expanded before the lock is released.
#define QELC_VARIANT_VALUES                                                                       \
  MakeVariant(features, kits, variables, floating_pins, options, warnings_as_errors, missing_feature_error, \
              strict, program_name, log_level)

// Shared tail of the docstrings of the four compile functions, each of which puts its own
// signature and first sentence in front. pybind11 copies a docstring when the function is defined,
// so the temporary strings built for that may go away afterwards.
const char kVariantDoc[] = R"(
features: feature codes of the variant, in order (a list of str).
kits: kit codes; one the master lacks only warns.
variables: program and part-number variables, {"$CTN": "777"}.
floating_pins: rows of four strings: phase (or feature code with option 'f'), wire,
    fixture, pin. A row that is not four strings raises ValueError.
options: the compile option text: 'a' (fixtures by reference name first), 'f' (rows
    name feature codes), 's' and a character (wire names cut at its last occurrence).
warnings_as_errors: the compiler's warnings fail the compile.
missing_feature_error: a feature code (not a kit) the master lacks fails the compile.
strict: any warning fails the compile (code E_FAIL, nothing written); the warnings are
    then the errors among the diagnostics.
program_name: handed to the compiler; the program does not carry it.
log_level: 'error', 'warning' (the default, as the command line), 'all' or 'debug'.

Returns a Result; a failing compile is a Result whose ok is False, never an exception.)";

}  // namespace

// One long definition on purpose: the module's whole surface (its types, their fields
// and the functions with their documentation) reads in one place, as Python shows it.
PYBIND11_MODULE(qelc, m) {
  m.doc() = R"(The QEL program compiler.

    r = qelc.compile("harness.qel", "variant-a.zrf", features=["BASE", "LHD"])
    if not r.ok:
        for d in r.diagnostics:
            print(f"{d.file}:{d.line}: {d.severity}: {d.message} [{d.code}]")

A compile writes the same program, log and status as `qelc compile` of the same
variant. A Master reads the master program once and compiles many variants, from
any number of threads at once.)";
  // This is the module file version, the one `qelc --version` prints, not the separate version
  // text of the load message.
  m.attr("__version__") = QEL_VERSION_TEXT;

  // Registered before the functions that return diagnostics: without this type pybind11 could not
  // convert a vector of them to a list. It has no constructor and its fields are read-only, so
  // Python only receives these records. The severity goes out as a string because the enum itself
  // is not registered.
  py::class_<qel::Diagnostic>(m, "Diagnostic", "One finding of a compile or a check, where it is and what it is about.")
      .def_property_readonly(
          "severity", [](const qel::Diagnostic& d) { return std::string(qel::SeverityName(d.severity)); },
          "'error', 'warning' or 'note'.")
      .def_readonly("code", &qel::Diagnostic::code, "Stable, kebab-case: 'unknown-phase', ...")
      .def_readonly("message", &qel::Diagnostic::message)
      .def_readonly("file", &qel::Diagnostic::file)
      .def_readonly("line", &qel::Diagnostic::line, "From 1; 0 when no place is known.")
      .def_readonly("column", &qel::Diagnostic::column, "From 1, in characters; 0 when not known.")
      .def_readonly("phase", &qel::Diagnostic::phase)
      .def_readonly("group", &qel::Diagnostic::group)
      .def_readonly("fixture", &qel::Diagnostic::fixture)
      .def_readonly("pin", &qel::Diagnostic::pin)
      .def_readonly("wire", &qel::Diagnostic::wire)
      .def_readonly("feature", &qel::Diagnostic::feature, "A feature code or a kit.")
      .def_readonly("variable", &qel::Diagnostic::variable, "A program or part-number variable, with its '$'.")
      .def_readonly("cell", &qel::Diagnostic::cell, "A workflow cell's number, from 1; 0: none.")
      .def_readonly("row", &qel::Diagnostic::row, "A floating-pin row, from 1; 0: none.")
      .def("__repr__", &Repr);

  // Read-only view of a PyResult. `diagnostics` builds a new Python list at each access, so
  // changing that list does not change the Result, and a caller looping over it often does better
  // to keep it in a variable. __bool__ follows `ok`, so `if r:` tests for success.
  py::class_<PyResult>(m, "Result", "The outcome of a load or a compile.")
      .def_property_readonly("ok", [](const PyResult& r) { return r.result.ok(); }, "True when the code is S_OK.")
      .def_property_readonly(
          "code", [](const PyResult& r) { return Code(r.result); },
          "The result code as an unsigned 32-bit number: 0 (S_OK), 0x80004005 (E_FAIL), ...")
      .def_property_readonly(
          "code_name", [](const PyResult& r) { return r.result.code.message(); },
          "The result code's name: 'S_OK', 'E_FAIL', 'STG_E_FILENOTFOUND', ...")
      .def_property_readonly(
          "status", [](const PyResult& r) { return r.result.status; },
          "The status text of a successful compile, 'Compile complete with ...'; else empty.")
      .def_property_readonly(
          "log", [](const PyResult& r) { return r.result.log; }, "The compiler's log, lines ending in CR LF.")
      .def_property_readonly(
          "diagnostics", [](const PyResult& r) { return r.result.diagnostics; },
          "The Diagnostic records, in the order of the log.")
      .def_readonly("program", &PyResult::program,
                    "The compiled program's bytes, for a compile to memory that succeeded; else None.")
      .def("__bool__", [](const PyResult& r) { return r.result.ok(); })
      .def("__repr__", [](const PyResult& r) {
        // The status is added only when there is one: a failure without status text reads "<Result
        // E_FAIL>", a success "<Result S_OK: Compile complete with ...>".
        return "<Result " + r.result.code.message() + (r.result.status.empty() ? "" : ": " + r.result.status) + ">";
      });

  // The type lives as long as the process: no destructor runs after the interpreter.
  static PyObject* loadError = PyErr_NewExceptionWithDoc(
      "qelc.LoadError",
      "The master program does not load: .diagnostics say why, .code and .code_name give the result code.",
      PyExc_Exception, nullptr);
  // A null here means Python has already set an error; throwing it on makes the import of the
  // module fail with that error.
  if (!loadError) throw py::error_already_set();
  // The module attribute takes a reference of its own. The static pointer keeps the one from its
  // creation, so the Master constructor can still raise the type if a script deletes or replaces
  // qelc.LoadError. Being static, it is also usable in the lambdas without a capture.
  m.attr("LoadError") = py::handle(loadError);

  m.def(
      "compile",
      [](const py::object& master, const py::object& output, QELC_VARIANT_PARAMS) {
        // Both paths and the variant become C++ values before the lock is released, so a bad
        // argument raises here and no compile starts.
        const std::string masterPath = PathArgument(master, "master");
        const std::string outputPath = PathArgument(output, "output");
        const qel::Variant v = QELC_VARIANT_VALUES;
        PyResult r;
        {
          // Releases the lock for this block only. Its destructor takes the lock back before `r`,
          // which holds a Python reference, is returned and converted. Nothing in the block may
          // touch a py:: object.
          py::gil_scoped_release unlocked;
          r.result = qel::Compile(masterPath, v, outputPath);
        }
        return r;
      },
      py::arg("master"), py::arg("output"), QELC_VARIANT_ARGS,
      (std::string("compile(master, output, **variant) -> Result\n\nCompiles one variant of the master program "
                   "into the file output.\n") +
       kVariantDoc)
          .c_str());

  m.def(
      "compile_to_memory",
      [](const py::object& master, QELC_VARIANT_PARAMS) {
        const std::string masterPath = PathArgument(master, "master");
        const qel::Variant v = QELC_VARIANT_VALUES;
        PyResult r;
        // The engine writes into a plain std::string because a Python bytes object cannot be made
        // while the lock is released.
        std::string program;
        {
          py::gil_scoped_release unlocked;
          r.result = qel::CompileToMemory(masterPath, v, program);
        }
        // Runs with the lock held again and copies the buffer. On failure `program` stays None, so
        // a caller can tell a failed compile from a program of no bytes. It is bytes, not str, so
        // the content is never decoded.
        if (r.result.ok()) r.program = py::bytes(program);
        return r;
      },
      py::arg("master"), QELC_VARIANT_ARGS,
      (std::string("compile_to_memory(master, **variant) -> Result\n\nCompiles without writing: the Result's "
                   "program holds the bytes.\n") +
       kVariantDoc)
          .c_str());

  // Python gets a Master only through the constructor below, which raises if loading fails, so the
  // methods do not have to deal with an unloaded one.
  py::class_<qel::Master>(m, "Master",
                          "A master program read once; each compile works on its own copy, from any thread.")
      .def(py::init([](const py::object& path) {
             const std::string p = PathArgument(path, "path");
             // The unique_ptr owns the Master until it is returned to pybind11; if LoadError is
             // thrown below, it destroys the Master and Python never sees it.
             auto master = std::make_unique<qel::Master>();
             qel::Result r;
             {
               py::gil_scoped_release unlocked;
               r = master->Load(p);
             }
             if (!r.ok()) {
               // The engine's own reason where it gave one, else the result code alone.
               std::string why = "cannot load '" + p + "'";
               std::string reason;
               // Picks the first error that is not the general "call-failed" record; warnings and
               // notes are passed over. The full list still goes out in .diagnostics.
               for (const qel::Diagnostic& d : r.diagnostics)
                 if (d.severity == qel::Severity::Error && d.code != "call-failed") {
                   reason = d.message;
                   break;
                 }
               // With a reason the text reads "cannot load 'a.qel': <reason> (E_FAIL)"; without
               // one it is "cannot load 'a.qel' (STG_E_FILENOTFOUND)".
               why += reason.empty() ? " (" + r.code.message() + ")" : ": " + reason + " (" + r.code.message() + ")";
               // The exception instance is made by hand so that attributes can be set on it before
               // it is raised; raising the type with just a message would leave no place for the
               // diagnostics and the code.
               py::object error = py::reinterpret_borrow<py::object>(loadError)(why);
               error.attr("diagnostics") = py::cast(r.diagnostics);
               error.attr("code") = Code(r);
               error.attr("code_name") = r.code.message();
               // Sets the finished instance as the current Python error. error_already_set picks
               // up that error when constructed, so this call has to come right before the throw.
               PyErr_SetObject(loadError, error.ptr());
               throw py::error_already_set();
             }
             return master;
           }),
           py::arg("path"), "Reads and parses the master program; raises LoadError when it does not load.")
      .def_property_readonly("features", &qel::Master::Features,
                             "The feature codes of the catalogue, in the order `qelc features` lists them.")
      .def_property_readonly("name", &qel::Master::Name, "The name the log and the programs give the master.")
      .def(
          "compile",
          [](const qel::Master& self, const py::object& output, QELC_VARIANT_PARAMS) {
            const std::string outputPath = PathArgument(output, "output");
            const qel::Variant v = QELC_VARIANT_VALUES;
            PyResult r;
            {
              py::gil_scoped_release unlocked;
              // Master::Compile is const and works on its own parsed copy, so several Python
              // threads can be inside this call on one Master at the same time while the lock is
              // released.
              r.result = self.Compile(v, outputPath);
            }
            return r;
          },
          py::arg("output"), QELC_VARIANT_ARGS,
          (std::string("compile(output, **variant) -> Result\n\nCompiles one variant into the file output.\n") +
           kVariantDoc)
              .c_str())
      .def(
          "compile_to_memory",
          [](const qel::Master& self, QELC_VARIANT_PARAMS) {
            // There is no path argument here: the master is already loaded, and the output goes to
            // the string below.
            const qel::Variant v = QELC_VARIANT_VALUES;
            PyResult r;
            std::string program;
            {
              py::gil_scoped_release unlocked;
              r.result = self.CompileToMemory(v, program);
            }
            // As in the module's compile_to_memory, the bytes object is made only after the lock
            // is back and only on success.
            if (r.result.ok()) r.program = py::bytes(program);
            return r;
          },
          QELC_VARIANT_ARGS,
          (std::string("compile_to_memory(**variant) -> Result\n\nCompiles without writing: the Result's program "
                       "holds the bytes.\n") +
           kVariantDoc)
              .c_str())
      .def("__repr__", [](const qel::Master& self) { return "<Master '" + self.Name() + "'>"; });

  m.def(
      "check",
      [](const py::object& master, const py::object& floating_pins, const std::string& options) {
        const std::string path = PathArgument(master, "master");
        // Variants, jobs and the two file names keep their defaults, so a check from Python looks
        // at the master and the table but compiles no variants.
        qel::CheckOptions o;
        // None leaves the optional unset, meaning no table at all; an empty list sets it to a
        // table with no rows. Malformed rows raise ValueError here and never become diagnostics.
        if (!floating_pins.is_none()) o.floating_pins = FloatingPins(floating_pins);
        o.options = options;
        std::vector<qel::Diagnostic> found;
        {
          py::gil_scoped_release unlocked;
          found = qel::Check(path, o);
        }
        // The lock is held again, as the conversion to a Python list needs. An unreadable master
        // also comes back as a diagnostic in this list, not as a LoadError.
        return found;
      },
      py::arg("master"), py::arg("floating_pins") = py::none(), py::arg("options") = "",
      R"(check(master, floating_pins=None, options="") -> list[Diagnostic]

What `qelc check` reports: every fault of the master program at its file, line and
column, sorted. With floating_pins (rows of four strings) the rows are checked too,
in the mode options selects; their diagnostics name the file 'floating pins' and
count rows from 1 as its lines.)");

  // Takes 64 bits because 0x80004005 is 2147500037 in Python, too large for a signed 32-bit
  // parameter. The cast keeps the low 32 bits, so that number and its signed form -2147467259 both
  // give 'E_FAIL'.
  m.def(
      "result_name", [](std::int64_t code) { return qel::ResultName(static_cast<std::int32_t>(code)); },
      py::arg("code"), "The name of a result code: result_name(0x80004005) == 'E_FAIL'.");
}
