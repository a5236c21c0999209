# Run with cmake -P at build time: the man page and the bash completion of qelc, both
# made from the built program's own --help, so they cannot drift from it.
#   -DQELC=path/to/qelc -DOUT_DIR=dir -DSOURCE_DIR=cli/docs [-DHELP2MAN=path]
cmake_minimum_required(VERSION 3.20)

function(help_of out)
  execute_process(COMMAND ${QELC} ${ARGN} --help OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "qelc ${ARGN} --help failed (${rc})")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()


# A subcommand's help as roff that man fills to the page's width: each option a tagged
# paragraph (its names in bold, its description beneath), every other line a paragraph.
function(roff_of_help out text)
  # roff: a backslash starts an escape, and a plain '-' may print as a hyphen that
  # cannot be pasted back into a shell.
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  # CMake lists split at ';': the help's own ones are kept out of the way.
  string(ASCII 31 unit)
  string(REPLACE ";" "${unit}" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(roff "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^  ([^ ].*[^ ])   +([^ ].*)$")
      string(APPEND roff ".TP\n.B ${CMAKE_MATCH_1}\n${CMAKE_MATCH_2}\n")
    elseif(line MATCHES "^  ([^ ].*)$")
      string(APPEND roff ".TP\n.B ${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^    +([^ ].*)$")
      string(APPEND roff "${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^([^ ].*)$")
      string(APPEND roff ".PP\n${CMAKE_MATCH_1}\n")
    endif()
  endforeach()
  # A line that begins with a dot or a quote would be a request.
  string(REGEX REPLACE "\n([.'])" "\n\\\\&\\1" roff "\n${roff}")
  string(REGEX REPLACE "^\n" "" roff "${roff}")
  string(REPLACE "${unit}" ";" roff "${roff}")
  set(${out} "${roff}" PARENT_SCOPE)
endfunction()

help_of(top)
string(REGEX MATCH "Subcommands:\n(.*)" listing "${top}")
string(REGEX MATCHALL "\n  ([a-z][a-z-]*) " names "\n${CMAKE_MATCH_1}")
set(commands)
foreach(name IN LISTS names)
  string(STRIP "${name}" name)
  list(APPEND commands ${name})
endforeach()
if(NOT commands)
  message(FATAL_ERROR "no subcommands in qelc --help")
endif()

# Per subcommand: its options and output forms for the completion, its help for the
# man page.
set(cases "")
set(sections "[COMMANDS]\n")
foreach(command IN LISTS commands)
  help_of(text ${command})
  string(REGEX MATCHALL "\n  (-[A-Za-z],)?--[a-z][a-z-]*" found "\n${text}")
  set(options)
  foreach(item IN LISTS found)
    string(STRIP "${item}" item)
    string(REPLACE "," ";" item "${item}")
    list(APPEND options ${item})
  endforeach()
  list(JOIN options " " options)
  set(formats "")
  if(text MATCHES "--format TEXT:{([a-z,]+)}")
    string(REPLACE "," " " formats "${CMAKE_MATCH_1}")
  endif()
  string(APPEND cases "    ${command}) options=\"${options}\" formats=\"${formats}\" ;;\n")
  roff_of_help(roff "${text}")
  string(APPEND sections ".SS \"qelc ${command}\"\n${roff}")
endforeach()
list(JOIN commands " " QELC_COMMANDS)
set(QELC_OPTION_CASES "${cases}")
configure_file(${SOURCE_DIR}/qelc.bash.in ${OUT_DIR}/qelc.bash @ONLY)

if(HELP2MAN)
  file(WRITE ${OUT_DIR}/qelc-commands.h2m "${sections}")
  execute_process(
    COMMAND ${HELP2MAN} --no-info --section=1 --source=QELCompiler
            "--name=compiles QEL master programs into ZRF test programs"
            --include=${SOURCE_DIR}/qelc.h2m --include=${OUT_DIR}/qelc-commands.h2m
            --output=${OUT_DIR}/qelc.1 ${QELC}
    RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "help2man failed (${rc}): ${err}")
  endif()
endif()
