# Run with cmake -P: install the built tree into a fresh prefix, configure and build
# the consumer project against it, and run what it built.
cmake_minimum_required(VERSION 3.20)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " shown "${ARGN}")
    message(FATAL_ERROR "Command failed (${rc}): ${shown}\n${out}\n${err}")
  endif()
  set(LAST_OUTPUT "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
set(consumer_build ${WORK_DIR}/consumer-build)
set(host_build ${WORK_DIR}/host-build)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

# A shared build is made here from the sources, without tests or benchmarks.
# It has the Python module only when the build under test has one (a sanitizer build
# has none), since only the targets of that build are built here before installing.
if(SHARED)
  set(QEL_BINARY_DIR ${WORK_DIR}/shared-build)
  if(PYTHON)
    set(with_python ON)
  else()
    set(with_python OFF)
  endif()
  run(${CMAKE_COMMAND} -S ${QEL_SOURCE_DIR} -B ${QEL_BINARY_DIR} -DBUILD_SHARED_LIBS=ON -DQEL_BUILD_TESTS=OFF
      -DQEL_BUILD_BENCH=OFF -DQEL_BUILD_PYTHON=${with_python} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
      -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
endif()

# What is installed must be built; normally this finds everything up to date.
string(REPLACE "," ";" targets "${BUILD_TARGETS}")
set(config_args)
if(BUILD_TYPE)
  set(config_args --config ${BUILD_TYPE})
endif()
cmake_host_system_information(RESULT jobs QUERY NUMBER_OF_PHYSICAL_CORES)
if(jobs GREATER 6)
  set(jobs 6)
endif()
run(${CMAKE_COMMAND} --build ${QEL_BINARY_DIR} ${config_args} --parallel ${jobs} --target ${targets})
run(${CMAKE_COMMAND} --install ${QEL_BINARY_DIR} ${config_args} --prefix ${prefix})

if(SHARED)
  set(library ${INSTALL_LIBDIR}/libqelcompiler.so.1)
else()
  set(library ${INSTALL_LIBDIR}/libqelcompiler.a)
endif()
foreach(expected
    include/qel/IQELCompiler4.h include/qel/StringArray.h include/qel/platform.h include/qel/Version.h
    include/qel/Export.h include/qel/SharedMaster.h include/qel/ProgramStamp.h include/qel/qel.h
    ${INSTALL_DOCDIR}/examples/modern/CMakeLists.txt ${INSTALL_DOCDIR}/examples/modern/main.cpp
    ${library}
    ${INSTALL_LIBDIR}/pkgconfig/qelcompiler.pc
    ${INSTALL_LIBDIR}/cmake/QELCompiler/QELCompilerConfig.cmake
    ${INSTALL_LIBDIR}/cmake/QELCompiler/QELCompilerConfigVersion.cmake
    ${INSTALL_LIBDIR}/cmake/QELCompiler/QELCompilerTargets.cmake)
  if(NOT EXISTS ${prefix}/${expected})
    message(FATAL_ERROR "Not installed: ${expected}")
  endif()
endforeach()
# Private headers of the engine stay private.
file(GLOB_RECURSE stray RELATIVE ${prefix}/include ${prefix}/include/*)
list(FILTER stray EXCLUDE REGEX "^qel/[^/]+\\.h$")
if(stray)
  message(FATAL_ERROR "Unexpected installed headers: ${stray}")
endif()
if("${targets}" MATCHES "qelc")
  foreach(expected ${INSTALL_BINDIR}/qelc share/bash-completion/completions/qelc share/man/man1/qelc.1)
    if(NOT EXISTS ${prefix}/${expected})
      message(FATAL_ERROR "Not installed: ${expected}")
    endif()
  endforeach()
endif()

# A shared library carries its major version in its name and exports the public
# interface only: nothing of the engine's own classes and functions.
if(SHARED)
  run(readelf -d ${prefix}/${library})
  if(NOT LAST_OUTPUT MATCHES "Library soname: \\[libqelcompiler\\.so\\.1\\]")
    message(FATAL_ERROR "No versioned SONAME:\n${LAST_OUTPUT}")
  endif()
  run(nm -D -C --defined-only ${prefix}/${library})
  string(REGEX MATCHALL "[^\n]*qel::[^\n]*" exported "${LAST_OUTPUT}")
  set(public "qel::(Compile|Master|Check|ResultName|result_category|CreateQELCompiler|StringArray|IQELCompiler4|SharedMaster|LoadSharedMaster|CompileToMemory|ReadProgramStamp|ParseReportFormat|ReportFormatForPath|StartRecording|SetDryRun|WriteReport|DiffPrograms|DiffProgramTexts|SeverityName|CheckMaster|CheckMasterText|CheckSummary|SetSyncOnSave|DiagnosticCodesBegin|DiagnosticCodesEnd|FindDiagnosticCode|LookUpFeatureCodes|RecordFailureBeforeCompile|ValidUtf8|LineText)")
  set(leaked)
  foreach(symbol IN LISTS exported)
    string(REGEX REPLACE "^[0-9a-f]+ . " "" name "${symbol}")
    if(NOT name MATCHES "${public}" OR name MATCHES "CQELCompilerBase")
      list(APPEND leaked "${name}")
    endif()
  endforeach()
  if(leaked OR NOT exported)
    message(FATAL_ERROR "The shared library exports more than its interface (or nothing): ${leaked}")
  endif()
endif()

set(generator_args)
if(GENERATOR)
  set(generator_args -G ${GENERATOR})
endif()
set(expect_qelc OFF)
if("${targets}" MATCHES "qelc")
  set(expect_qelc ON)
endif()
run(${CMAKE_COMMAND} -S ${CONSUMER_SOURCE} -B ${consumer_build} ${generator_args}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
    -DQEL_EXPECT_QELC=${expect_qelc})
run(${CMAKE_COMMAND} --build ${consumer_build} ${config_args})
# The example host is a project of its own.
run(${CMAKE_COMMAND} -S ${HOST_SOURCE_DIR} -B ${host_build} ${generator_args}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_BUILD_TYPE=${BUILD_TYPE})
run(${CMAKE_COMMAND} --build ${host_build} ${config_args})

find_program(consumer_exe NAMES consumer PATHS ${consumer_build} ${consumer_build}/${BUILD_TYPE} NO_DEFAULT_PATH)
find_program(host_exe NAMES host PATHS ${host_build} ${host_build}/${BUILD_TYPE} NO_DEFAULT_PATH)
if(NOT consumer_exe OR NOT host_exe)
  message(FATAL_ERROR "The consumer project did not produce its programs")
endif()

run(${consumer_exe})
message(STATUS "${LAST_OUTPUT}")

# The imported qelc target names the installed program.
if(expect_qelc)
  file(READ ${consumer_build}/qelc-location.txt imported_qelc)
  run(${imported_qelc} --version)
  # The program's version, then the compiler version its log reports.
  if(NOT LAST_OUTPUT MATCHES "^qelc ${EXPECTED_VERSION} \\(compiler [0-9.]+\\)\n$")
    message(FATAL_ERROR "QELCompiler::qelc --version says: ${LAST_OUTPUT}")
  endif()
endif()

# pkg-config finds the same library for a host built without CMake.
find_program(PKG_CONFIG NAMES pkg-config pkgconf)
if(PKG_CONFIG)
  set(ENV{PKG_CONFIG_PATH} ${prefix}/${INSTALL_LIBDIR}/pkgconfig)
  run(${PKG_CONFIG} --cflags --libs qelcompiler)
  string(STRIP "${LAST_OUTPUT}" flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  # A sanitizer build's library needs the sanitizer's runtime in the host too; the
  # CMake package says so itself, the plain command line is told here.
  run(${CXX_COMPILER} -std=c++17 ${CONSUMER_SOURCE}/main.cpp ${flags} ${SANITIZER_FLAGS}
      -Wl,-rpath,${prefix}/${INSTALL_LIBDIR} -o ${WORK_DIR}/consumer-pkgconfig)
  run(${WORK_DIR}/consumer-pkgconfig)
endif()

# The example of the interface of values, as installed: its project states no C++
# standard, and one older than the headers need is lifted by the package's target.
set(modern_build ${WORK_DIR}/modern-build)
set(modern_out ${WORK_DIR}/modern-out)
file(MAKE_DIRECTORY ${modern_out})
run(${CMAKE_COMMAND} -S ${prefix}/${INSTALL_DOCDIR}/examples/modern -B ${modern_build} ${generator_args}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
    -DCMAKE_CXX_STANDARD=14)
run(${CMAKE_COMMAND} --build ${modern_build} ${config_args})
find_program(modern_exe NAMES modern PATHS ${modern_build} ${modern_build}/${BUILD_TYPE} NO_DEFAULT_PATH)
if(NOT modern_exe)
  message(FATAL_ERROR "The example of the interface of values was not built")
endif()
run(${modern_exe} ${EXAMPLE_MASTER} ${modern_out})
message(STATUS "${LAST_OUTPUT}")
if(EXISTS ${modern_out}/variant-d.zrf)
  message(FATAL_ERROR "The failing compile of the example wrote its output")
endif()

# The same example from pkg-config alone, asked for a static link's flags, after a
# -std=c++14 that the package's own flag overrides.
if(PKG_CONFIG)
  set(ENV{PKG_CONFIG_PATH} ${prefix}/${INSTALL_LIBDIR}/pkgconfig)
  run(${PKG_CONFIG} --static --cflags --libs qelcompiler)
  string(STRIP "${LAST_OUTPUT}" flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  if(NOT "-std=c++17" IN_LIST flags)
    message(FATAL_ERROR "pkg-config does not ask for C++17: ${flags}")
  endif()
  run(${CXX_COMPILER} -std=c++14 ${prefix}/${INSTALL_DOCDIR}/examples/modern/main.cpp ${flags} ${SANITIZER_FLAGS}
      -Wl,-rpath,${prefix}/${INSTALL_LIBDIR} -o ${WORK_DIR}/modern-pkgconfig)
  file(MAKE_DIRECTORY ${WORK_DIR}/modern-pkgconfig-out)
  run(${WORK_DIR}/modern-pkgconfig ${EXAMPLE_MASTER} ${WORK_DIR}/modern-pkgconfig-out)
  foreach(variant a b c)
    run(${CMAKE_COMMAND} -E compare_files ${modern_out}/variant-${variant}.zrf
        ${WORK_DIR}/modern-pkgconfig-out/variant-${variant}.zrf)
  endforeach()
endif()

# The installed command line writes the same bytes for the same variants.
if(EXISTS ${prefix}/${INSTALL_BINDIR}/qelc)
  get_filename_component(examples ${EXAMPLE_MASTER} DIRECTORY)
  set(qelc ${prefix}/${INSTALL_BINDIR}/qelc)
  run(${qelc} compile ${EXAMPLE_MASTER} -o ${modern_out}/qelc-a.zrf -f BASE -f LHD -f KIT-MIRROR -k KIT-MIRROR
      --var $CTN=4711 --var $PRT=DH-200-013 --floating-pins ${examples}/floating-pins.csv --options as-)
  run(${qelc} compile ${EXAMPLE_MASTER} -o ${modern_out}/qelc-b.zrf -f BASE -f PWRWIN --var $PRT=DH-200-020)
  run(${qelc} compile ${EXAMPLE_MASTER} -o ${modern_out}/qelc-c.zrf -f BASE -f NOPE)
  foreach(variant a b c)
    run(${CMAKE_COMMAND} -E compare_files ${modern_out}/variant-${variant}.zrf ${modern_out}/qelc-${variant}.zrf)
  endforeach()
endif()

# The Python module, as installed: imported from the prefix, it writes the bytes of
# the C++ example for the same variant.
if(PYTHON)
  set(ENV{PYTHONPATH} ${prefix}/${PYTHON_DIR})
  run(${PYTHON} -c [=[
import sys, qelc
master, prefix, out = sys.argv[1:]
assert qelc.__file__.startswith(prefix), qelc.__file__
m = qelc.Master(master)
r = m.compile(out, features=["BASE", "PWRWIN"], variables={"$PRT": "DH-200-020"})
assert r.ok, (r.code_name, r.log)
print(r.status)
]=] ${EXAMPLE_MASTER} ${prefix} ${modern_out}/python-b.zrf)
  unset(ENV{PYTHONPATH})
  run(${CMAKE_COMMAND} -E compare_files ${modern_out}/variant-b.zrf ${modern_out}/python-b.zrf)
endif()

# The host program of the README, compiling the example harness for one variant
# into a bare file name: the working directory.
set(output ${WORK_DIR}/harness.zrf)
execute_process(COMMAND ${host_exe} ${EXAMPLE_MASTER} harness.zrf WORKING_DIRECTORY ${WORK_DIR}
                RESULT_VARIABLE rc OUTPUT_VARIABLE LAST_OUTPUT ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "The host program failed (${rc}):\n${LAST_OUTPUT}\n${err}")
endif()
message(STATUS "${LAST_OUTPUT}")
if(NOT LAST_OUTPUT MATCHES "Compile complete with")
  message(FATAL_ERROR "The host program did not report a complete compile")
endif()
file(READ ${output} compiled)
if(NOT compiled MATCHES "<Editor [^>]*CRC=\"0x[0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F]\"" OR compiled MATCHES "QELFeatureCodes")
  message(FATAL_ERROR "The host program's output is not a compiled program:\n${compiled}")
endif()

# The installed command-line compiler runs from the prefix and accepts the stamp.
if(EXISTS ${prefix}/${INSTALL_BINDIR}/qelc)
  run(${prefix}/${INSTALL_BINDIR}/qelc verify ${output})
  message(STATUS "${LAST_OUTPUT}")
endif()
