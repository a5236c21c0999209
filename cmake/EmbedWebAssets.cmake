# The report page's script and style, and the explorer page, are kept as ordinary
# .js/.css/.html files and compiled into the library as string constants, so a
# written report and the service's page carry the same code and need no files beside
# the program. Runs at configure time; editing a source file configures again.
function(qel_embed_web_assets root output)
  set(assets
    ReportScript report.js
    ReportStyle report.css
    ExplorerScript explorer.js
    ExplorerBody explorer.html)
  set(dir ${root}/src/report/web)
  set(text "// Made by cmake/EmbedWebAssets.cmake from src/report/web: edit those files.\n")
  string(APPEND text "#include \"report/WebAssets.h\"\n\nnamespace qel::report {\n")
  list(LENGTH assets count)
  math(EXPR last "${count} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET assets ${i} name)
    list(GET assets ${j} file)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${dir}/${file})
    file(READ ${dir}/${file} content)
    string(FIND "${content}" ")qelweb\"" clash)
    if(NOT clash EQUAL -1)
      message(FATAL_ERROR "${file} holds the text that ends its string constant")
    endif()
    string(APPEND text "\nconst char* ${name}() {\n  return R\"qelweb(${content})qelweb\";\n}\n")
  endforeach()
  string(APPEND text "\n}  // namespace qel::report\n")
  # Written only when it changed, so a configure does not rebuild what is the same.
  if(EXISTS ${output})
    file(READ ${output} old)
  endif()
  if(NOT "${old}" STREQUAL "${text}")
    file(WRITE ${output} "${text}")
  endif()
endfunction()
