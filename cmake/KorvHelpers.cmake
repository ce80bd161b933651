# korv_add_gtest(NAME name LABELS l1 [l2...] SOURCES s... [LIBS l...])
# Builds one GoogleTest executable and registers its cases with CTest.
function(korv_add_gtest)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "LABELS;SOURCES;LIBS" ${ARGN})
  if(NOT KORV_BUILD_TESTS)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} korvtestsupport GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  gtest_discover_tests(${T_NAME}
    PROPERTIES TIMEOUT ${T_TIMEOUT}
    TEST_LIST ${T_NAME}_TESTS
    DISCOVERY_TIMEOUT 60)
  korv_label_tests(${T_NAME}_TESTS ${T_LABELS})
endfunction()

# korv_label_tests(<TEST_LIST variable of gtest_discover_tests> label...):
# labels are set after discovery, since a list of labels does not survive
# the PROPERTIES argument of gtest_discover_tests.
function(korv_label_tests list_var)
  set(labels "${ARGN}")
  set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${list_var}_labels.cmake)
  file(WRITE ${labels_file}
    "if(${list_var})\n  set_tests_properties(\${${list_var}} PROPERTIES LABELS \"${labels}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
endfunction()

# korv_lock_tests(<TEST_LIST variable> <regex> lock...): the discovered tests
# whose names match take the given CTest resource locks (call it after the
# gtest_discover_tests that fills the list, in the same folder).
function(korv_lock_tests list_var regex)
  string(MD5 tag "${regex}")
  set(locks_file ${CMAKE_CURRENT_BINARY_DIR}/${list_var}_locks_${tag}.cmake)
  string(REPLACE "\\" "\\\\" escaped "${regex}")
  file(WRITE ${locks_file}
    "foreach(_t IN LISTS ${list_var})\n"
    "  if(_t MATCHES \"${escaped}\")\n"
    "    set_tests_properties(\${_t} PROPERTIES RESOURCE_LOCK \"${ARGN}\")\n"
    "  endif()\nendforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${locks_file})
endfunction()

# korv_add_bench(NAME name SOURCES s... [LIBS l...]): a Google Benchmark program (not a test).
function(korv_add_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT KORV_BUILD_BENCH)
    return()
  endif()
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} korvtestsupport benchmark::benchmark Threads::Threads)
endfunction()

# korv_add_subdirs(): add every immediate subfolder that has a CMakeLists.txt.
function(korv_add_subdirs)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# korv_write_program_manifest(): lists every deliverable program and shared
# library of the build (not tests, test support, benchmarks or fuzz targets)
# in <build>/bin/korvane-programs.lst, one file name a line, so korvinit can
# put them into an installation's program folder; and installs each of them
# under the prefix (bin/ or lib/, as in the build) with the list of the
# installed tree, whose names are relative to its bin folder.
function(korv_collect_deliverables dir out)
  set(found)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(source DIRECTORY ${dir} PROPERTY SOURCE_DIR)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${source})
  if(NOT rel MATCHES "(^|/)(tests|testsupport|bench|fuzz)(/|$)")
    foreach(t ${targets})
      get_target_property(type ${t} TYPE)
      if(type STREQUAL "EXECUTABLE" OR type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
        # test helpers built beside the code they serve
        if(NOT t MATCHES "(_tests?|_standin|_bench|double|_child|_probe|stub|_writer|_catcher|recorder|_argdump|_emit|_screenshot|_stuck_service|_nogetrandom|_marker_lib|_receiver|_holder|_crosscheck)$"
           AND NOT t MATCHES "^(bench_|fuzz_|test_|OVW|ovw)")
          list(APPEND found ${t})
        endif()
      endif()
    endforeach()
  endif()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(s ${subdirs})
    korv_collect_deliverables(${s} sub)
    list(APPEND found ${sub})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(korv_write_program_manifest)
  korv_collect_deliverables(${CMAKE_SOURCE_DIR} targets)
  set(built)
  set(installed)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    set(dest bin)
    if(NOT type STREQUAL "EXECUTABLE")
      get_target_property(out ${t} LIBRARY_OUTPUT_DIRECTORY)
      if(NOT out STREQUAL "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
        set(dest lib)
      endif()
    endif()
    list(APPEND built "$<TARGET_FILE:${t}>")
    if(dest STREQUAL "bin")
      list(APPEND installed "$<TARGET_FILE_NAME:${t}>")
    else()
      list(APPEND installed "../lib/$<TARGET_FILE_NAME:${t}>")
    endif()
    install(TARGETS ${t} RUNTIME DESTINATION bin LIBRARY DESTINATION ${dest})
  endforeach()
  list(JOIN built "\n" text)
  file(GENERATE OUTPUT ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/korvane-programs.lst CONTENT "${text}\n")
  list(JOIN installed "\n" text)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/installed/korvane-programs.lst CONTENT "${text}\n")
  install(FILES ${CMAKE_BINARY_DIR}/installed/korvane-programs.lst DESTINATION bin)
endfunction()
