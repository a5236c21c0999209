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
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

# What is installed must be built; normally this finds everything up to date.
string(REPLACE "," ";" targets "${BUILD_TARGETS}")
set(config_args)
if(BUILD_TYPE)
  set(config_args --config ${BUILD_TYPE})
endif()
run(${CMAKE_COMMAND} --build ${QEL_BINARY_DIR} ${config_args} --target ${targets})
run(${CMAKE_COMMAND} --install ${QEL_BINARY_DIR} ${config_args} --prefix ${prefix})

foreach(expected
    include/qel/IQELCompiler4.h include/qel/StringArray.h include/qel/platform.h
    ${INSTALL_LIBDIR}/libqelcompiler.a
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
if("${targets}" MATCHES "qelc" AND NOT EXISTS ${prefix}/${INSTALL_BINDIR}/qelc)
  message(FATAL_ERROR "qelc was not installed")
endif()

set(generator_args)
if(GENERATOR)
  set(generator_args -G ${GENERATOR})
endif()
run(${CMAKE_COMMAND} -S ${CONSUMER_SOURCE} -B ${consumer_build} ${generator_args}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
    -DQEL_HOST_SOURCE=${HOST_SOURCE})
run(${CMAKE_COMMAND} --build ${consumer_build} ${config_args})

find_program(consumer_exe NAMES consumer PATHS ${consumer_build} ${consumer_build}/${BUILD_TYPE} NO_DEFAULT_PATH)
find_program(host_exe NAMES host PATHS ${consumer_build} ${consumer_build}/${BUILD_TYPE} NO_DEFAULT_PATH)
if(NOT consumer_exe OR NOT host_exe)
  message(FATAL_ERROR "The consumer project did not produce its programs")
endif()

run(${consumer_exe})
message(STATUS "${LAST_OUTPUT}")

# The host program of the README, compiling the example harness for one variant.
set(output ${WORK_DIR}/harness.zrf)
run(${host_exe} ${EXAMPLE_MASTER} ${output})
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
