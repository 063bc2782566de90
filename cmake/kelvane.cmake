# Shared build rules: one library target per source folder, warnings, tests.

function(kelvane_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers
    -Wshadow -Wold-style-cast -Wnon-virtual-dtor -Woverloaded-virtual -Wsuggest-override -Wcast-qual
    # GCC 12 reports std::string concatenation as overlapping memcpy at -O3 (a known false positive).
    $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
  if(KELVANE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# kelvane_module(NAME core LIBS ... [RECURSE]): a static library of every .cpp in src/<name>
# (and, with RECURSE, in its sub-folders: the window's screens live in one folder per area).
# LIBS names the modules whose headers it includes and the outside libraries it calls, nothing
# more; src/README.md keeps the map.
function(kelvane_module)
  cmake_parse_arguments(M "RECURSE" "NAME" "LIBS" ${ARGN})
  if(M_RECURSE)
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  endif()
  add_library(kelvane_${M_NAME} STATIC ${srcs})
  # Headers are included as "<module>/<file>.h", so the include folder of a module is a folder
  # holding only a link named after it: a module sees its own headers and, through what it
  # links, those of the modules below it, and an include of anything else fails to build.
  # tests/check_include_layers.py holds each include to the modules linked directly.
  set(include_dir ${CMAKE_BINARY_DIR}/module_include/${M_NAME})
  file(MAKE_DIRECTORY ${include_dir})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${include_dir}/${M_NAME} SYMBOLIC)
  target_include_directories(kelvane_${M_NAME} PUBLIC ${include_dir})
  target_link_libraries(kelvane_${M_NAME} PUBLIC ${M_LIBS})
  kelvane_warnings(kelvane_${M_NAME})
endfunction()

# kelvane_test(NAME x SOURCES ... LIBS ... [GUI] [LABELS ...] [ENV ...]):
# one GoogleTest executable registered with CTest. GUI tests run on Qt's offscreen platform.
function(kelvane_test)
  cmake_parse_arguments(T "GUI" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE kelvane_test_support kelvane_test_skip_status ${T_LIBS} GTest::gtest
    GTest::gmock)
  if(T_GUI)
    target_link_libraries(${T_NAME} PRIVATE kelvane_gui_test_main)
  else()
    target_link_libraries(${T_NAME} PRIVATE GTest::gtest_main)
  endif()
  kelvane_warnings(${T_NAME})
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set(env "KELVANE_SOURCE_DIR=${PROJECT_SOURCE_DIR}" "QT_QPA_PLATFORM=offscreen" ${T_ENV})
  # 77: every test of the program was skipped (tests/support/skip_status.cpp).
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${env}" LABELS "${T_LABELS}"
    SKIP_RETURN_CODE 77)
endfunction()

# Adds every direct sub-folder of the current folder that has its own CMakeLists.txt.
function(kelvane_add_children)
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
