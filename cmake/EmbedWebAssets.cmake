# The report page's script and style, and the explorer page's, are kept as ordinary
# .js/.css/.html files under src/report/web and compiled in as string constants, so a
# written report and the service's page carry the same code and need no files beside
# the program. Runs at configure time; editing one of the files configures again.
#
#   qel_embed_web_assets(ROOT dir OUTPUT file.cpp HEADER "x/WebAssets.h" NAMESPACE ns
#                        ASSETS Function file.js Function file.css ...)
function(qel_embed_web_assets)
  cmake_parse_arguments(ARG "" "ROOT;OUTPUT;HEADER;NAMESPACE" "ASSETS" ${ARGN})
  set(dir ${ARG_ROOT}/src/report/web)
  set(text "// Made by cmake/EmbedWebAssets.cmake from src/report/web: edit those files.\n")
  string(APPEND text "#include \"${ARG_HEADER}\"\n\nnamespace ${ARG_NAMESPACE} {\n")
  list(LENGTH ARG_ASSETS count)
  math(EXPR last "${count} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET ARG_ASSETS ${i} name)
    list(GET ARG_ASSETS ${j} file)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${dir}/${file})
    file(READ ${dir}/${file} content)
    string(FIND "${content}" ")qelweb\"" clash)
    if(NOT clash EQUAL -1)
      message(FATAL_ERROR "${file} holds the text that ends its string constant")
    endif()
    string(APPEND text "\nconst char* ${name}() {\n  return R\"qelweb(${content})qelweb\";\n}\n")
  endforeach()
  string(APPEND text "\n}  // namespace ${ARG_NAMESPACE}\n")
  # Written only when it changed, so a configure does not rebuild what is the same.
  set(old "")
  if(EXISTS ${ARG_OUTPUT})
    file(READ ${ARG_OUTPUT} old)
  endif()
  if(NOT "${old}" STREQUAL "${text}")
    file(WRITE ${ARG_OUTPUT} "${text}")
  endif()
endfunction()

# The report page's own two, for the report writer.
function(qel_embed_report_assets root output)
  qel_embed_web_assets(ROOT ${root} OUTPUT ${output} HEADER "report/WebAssets.h" NAMESPACE qel::report
    ASSETS ReportScript report.js ReportStyle report.css)
endfunction()
