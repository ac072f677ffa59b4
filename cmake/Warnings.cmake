# The warnings of our own code: every library, program, test, tool, benchmark and fuzz target
# links pirax_warnings (PRIVATE), so code from outside (googletest built from its sources for
# Windows) keeps its own flags. -Werror comes with PIRAX_WERROR, which the CI presets set.
#   pirax_check_warnings()   at the end of the top level: fails the configure step when a target
#                            of this tree does not link pirax_warnings
option(PIRAX_WERROR "Treat warnings as errors" OFF)

add_library(pirax_warnings INTERFACE)
target_compile_options(pirax_warnings INTERFACE
  "$<$<COMPILE_LANGUAGE:C,CXX>:-Wall;-Wextra>"
  "$<$<AND:$<COMPILE_LANGUAGE:C,CXX>,$<BOOL:${PIRAX_WERROR}>>:-Werror>")

function(pirax_check_warnings)
  set(missing)
  set(dirs ${CMAKE_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(sub IN LISTS subdirs)
      cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${sub}" NORMALIZE ours)
      if(ours)
        list(APPEND dirs ${sub})
      endif()
    endforeach()
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t IN LISTS targets)
      get_target_property(type ${t} TYPE)
      if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
        continue()
      endif()
      get_target_property(libs ${t} LINK_LIBRARIES)
      if(NOT "pirax_warnings" IN_LIST libs)
        list(APPEND missing ${t})
      endif()
    endforeach()
  endwhile()
  if(missing)
    list(JOIN missing ", " missing)
    message(FATAL_ERROR "These targets do not link pirax_warnings: ${missing}\n"
      "Add target_link_libraries(<target> PRIVATE pirax_warnings), or build tests with "
      "pirax_gtest/pirax_gtest_program/pirax_test_program (tests/CMakeLists.txt).")
  endif()
endfunction()
