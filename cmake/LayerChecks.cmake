# Checks that keep a layer's dependencies as declared.

set(SETUP_LAYER_CHECKS_DIR ${CMAKE_CURRENT_LIST_DIR})

# Fails the configuration when target depends on forbidden, directly or through any library
# it links.
function(setup_check_not_linked target forbidden)
  set(pending ${target})
  set(seen)
  while(pending)
    list(POP_FRONT pending current)
    if(current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    if(NOT TARGET ${current})
      continue()
    endif()
    get_target_property(imported ${current} IMPORTED)
    get_target_property(type ${current} TYPE)
    set(links)
    if(NOT imported AND NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${current} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND links ${interface})
    endif()
    foreach(link IN LISTS links)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      if(link STREQUAL forbidden)
        message(FATAL_ERROR "${target} must not depend on ${forbidden}; it does through ${current}")
      endif()
      list(APPEND pending ${link})
    endforeach()
  endwhile()
endfunction()

# Adds <target>_link_check, a program that links every object of the static library target
# and nothing but what the target declares, so that a call into an undeclared library (such as
# Qt Widgets from the base layer) fails the build.
function(setup_add_link_check target)
  set(main ${CMAKE_CURRENT_BINARY_DIR}/${target}_link_check.cpp)
  file(WRITE ${main} "// Generated: links every object of ${target}.\nint main() { return 0; }\n")
  add_executable(${target}_link_check ${main})
  if(CMAKE_VERSION VERSION_GREATER_EQUAL 3.24)
    target_link_libraries(${target}_link_check PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${target}>")
  elseif(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND NOT APPLE AND NOT WIN32)
    target_link_libraries(${target}_link_check PRIVATE -Wl,--whole-archive ${target} -Wl,--no-whole-archive)
  else()
    message(WARNING "No whole-archive link on this toolchain: ${target}_link_check links only what main needs")
    target_link_libraries(${target}_link_check PRIVATE ${target})
  endif()
endfunction()

# Makes building target fail while one of its sources, or a project header they include, uses
# Qt Widgets (a header or a class of it) or includes the header of one of widget_sources (the
# widget classes of the wizard layer). The check runs again whenever one of the files it read
# changes (cmake/CheckNoWidgets.cmake does the reading).
function(setup_check_no_widgets target widget_sources)
  get_target_property(qt_dirs Qt5::Widgets INTERFACE_INCLUDE_DIRECTORIES)
  set(widgets_dir)
  foreach(dir IN LISTS qt_dirs)
    if(NOT widgets_dir AND EXISTS ${dir}/QWidget)
      set(widgets_dir ${dir})
    endif()
  endforeach()
  if(NOT widgets_dir)
    message(FATAL_ERROR "The widget check of ${target} found no Qt Widgets headers (in ${qt_dirs})")
  endif()

  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.(cpp|h)$")
  list(TRANSFORM sources PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  set(forbidden)
  foreach(source IN LISTS widget_sources)
    string(REGEX REPLACE "\\.cpp$" ".h" header ${source})
    list(APPEND forbidden ${header})
  endforeach()
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${target}_widget_check)
  list(JOIN sources "\n" text)
  file(WRITE ${work}.sources "${text}\n")
  list(JOIN forbidden "\n" text)
  file(WRITE ${work}.forbidden "${text}\n")

  set(command ${CMAKE_COMMAND} -DSOURCE_LIST=${work}.sources -DSOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR}
              -DWIDGETS_DIR=${widgets_dir} -DFORBIDDEN_LIST=${work}.forbidden -DLAYER=${target}
              -DSTAMP=${work}.stamp)
  set(script ${SETUP_LAYER_CHECKS_DIR}/CheckNoWidgets.cmake)
  if(CMAKE_GENERATOR MATCHES "Ninja|Makefiles" AND POLICY CMP0116)
    # Every header read is a dependency, through the depfile the check writes.
    cmake_policy(PUSH)
    cmake_policy(SET CMP0116 NEW)
    add_custom_command(OUTPUT ${work}.stamp
      COMMAND ${command} -DDEPFILE=${work}.d -P ${script}
      DEPENDS ${script} ${sources} ${work}.sources ${work}.forbidden
      DEPFILE ${work}.d
      COMMENT "Checking that ${target} uses no widgets"
      VERBATIM)
    cmake_policy(POP)
  else()
    add_custom_command(OUTPUT ${work}.stamp
      COMMAND ${command} -P ${script}
      DEPENDS ${script} ${sources} ${work}.sources ${work}.forbidden
      COMMENT "Checking that ${target} uses no widgets"
      VERBATIM)
  endif()
  add_custom_target(${target}_widget_check DEPENDS ${work}.stamp)
  add_dependencies(${target} ${target}_widget_check)
endfunction()
