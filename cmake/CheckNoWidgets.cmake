# Run as a script by setup_check_no_widgets (cmake/LayerChecks.cmake) when the layer is built:
#   cmake -DSOURCE_LIST=<file> -DSOURCE_DIR=<dir> -DWIDGETS_DIR=<dir> -DFORBIDDEN_LIST=<file>
#         -DLAYER=<name> -DSTAMP=<file> [-DDEPFILE=<file>] -P cmake/CheckNoWidgets.cmake
#
# Reads the layer's sources (SOURCE_LIST, one path per line) and every project header they
# include, directly or through other project headers, and fails on
#   - an include of a Qt Widgets header (a file of WIDGETS_DIR, or QtWidgets/...),
#   - a Qt Widgets class named in the code (comments aside), such as a forward declaration,
#   - an include of a project header listed in FORBIDDEN_LIST (the widget classes of the
#     wizard layer, paths relative to SOURCE_DIR).
# On success it touches STAMP and writes DEPFILE: every file it read.

cmake_policy(VERSION 3.16)

foreach(var SOURCE_LIST SOURCE_DIR WIDGETS_DIR FORBIDDEN_LIST LAYER STAMP)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "CheckNoWidgets.cmake: ${var} is not set")
  endif()
endforeach()

file(GLOB widget_classes RELATIVE ${WIDGETS_DIR} ${WIDGETS_DIR}/Q*)
list(FILTER widget_classes INCLUDE REGEX "^Q[A-Z][A-Za-z0-9]*$")
if(NOT widget_classes)
  message(FATAL_ERROR "CheckNoWidgets.cmake: no Qt Widgets class headers in ${WIDGETS_DIR}")
endif()
file(GLOB widget_headers RELATIVE ${WIDGETS_DIR} ${WIDGETS_DIR}/*.h)
get_filename_component(SOURCE_DIR ${SOURCE_DIR} REALPATH)
file(STRINGS ${SOURCE_LIST} listed)
set(pending)
foreach(file IN LISTS listed)
  get_filename_component(file ${file} REALPATH)
  list(APPEND pending ${file})
endforeach()
file(STRINGS ${FORBIDDEN_LIST} forbidden)

set(seen)
set(problems)
while(pending)
  list(POP_FRONT pending file)
  if(file IN_LIST seen)
    continue()
  endif()
  list(APPEND seen ${file})
  file(RELATIVE_PATH shown ${SOURCE_DIR} ${file})
  get_filename_component(file_dir ${file} DIRECTORY)

  file(STRINGS ${file} include_lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line IN LISTS include_lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]*)[>\"].*$" "\\1" included "${line}")
    get_filename_component(name ${included} NAME)
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*<")
      if(included MATCHES "^QtWidgets(/|$)" OR name IN_LIST widget_classes OR name IN_LIST widget_headers)
        list(APPEND problems "${shown} includes the Qt Widgets header <${included}>")
      endif()
      continue()
    endif()
    set(resolved)
    foreach(base ${SOURCE_DIR} ${file_dir})
      if(NOT resolved AND EXISTS ${base}/${included})
        get_filename_component(resolved ${base}/${included} REALPATH)
      endif()
    endforeach()
    if(NOT resolved)
      continue()
    endif()
    file(RELATIVE_PATH project_path ${SOURCE_DIR} ${resolved})
    if(project_path IN_LIST forbidden)
      list(APPEND problems "${shown} includes the widget class header \"${project_path}\"")
    elseif(NOT project_path MATCHES "^\\.\\./")
      list(APPEND pending ${resolved})
    endif()
  endforeach()

  # The names the code uses, without its comments.
  file(READ ${file} text)
  string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" " " text "${text}")
  string(REGEX REPLACE "//[^\n]*" "" text "${text}")
  string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*" names "${text}")
  list(FILTER names INCLUDE REGEX "^Q[A-Z]")
  list(REMOVE_DUPLICATES names)
  foreach(name IN LISTS names)
    if(name IN_LIST widget_classes)
      list(APPEND problems "${shown} uses the Qt Widgets class ${name}")
    endif()
  endforeach()
endwhile()

if(problems)
  list(REMOVE_DUPLICATES problems)
  list(JOIN problems "\n  " listed)
  message(FATAL_ERROR "${LAYER} must not use Qt Widgets or a widget class; widgets belong to the wizard "
                      "layer, which hands the engine a password source and a download progress:\n  ${listed}")
endif()

if(DEFINED DEPFILE)
  set(deps)
  foreach(file IN LISTS seen)
    string(REPLACE " " "\\ " file "${file}")
    string(APPEND deps " \\\n  ${file}")
  endforeach()
  file(WRITE ${DEPFILE} "${STAMP}:${deps}\n")
endif()
file(TOUCH ${STAMP})
