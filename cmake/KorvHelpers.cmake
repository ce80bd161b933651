# Every test runs under korvtestbound (tests/support/testbound): a memory
# bound on its whole process tree (a cgroup of its own where the machine has
# one, else the tree's own resident memory, polled) and a time bound of its own, so a
# runaway test fails alone, naming the bound and its peak. CTest's own
# TIMEOUT is the bound plus a grace in which the launcher reports and ends
# the test's processes. A test that needs more memory than the default says
# so with MEMORY_MIB and the reason (MEMORY_REASON); it then also takes a
# CTest processor slot per default bound, so that -j does not stack such
# tests beyond what the machine holds. One that keeps several processors
# busy says so with PROCESSORS. In sanitizer builds every memory bound is
# four times as large (the sanitizers' shadow memory and quarantine).
set(KORV_TEST_MEMORY_MIB 1024)
set(KORV_TEST_TIME 60)
set(KORV_TEST_GRACE 30)
set(KORV_TEST_LAUNCHER ${CMAKE_BINARY_DIR}/bin/korvtestbound)

# _korv_test_bounds(<out launcher list> <out ctest properties> time memory reason processors)
function(_korv_test_bounds out_launcher out_props time memory reason processors)
  if(NOT time)
    set(time ${KORV_TEST_TIME})
  endif()
  if(NOT memory)
    set(memory ${KORV_TEST_MEMORY_MIB})
  endif()
  if(memory GREATER KORV_TEST_MEMORY_MIB AND NOT reason)
    message(FATAL_ERROR "a memory bound above ${KORV_TEST_MEMORY_MIB} MiB needs MEMORY_REASON")
  endif()
  math(EXPR slots "(${memory} + ${KORV_TEST_MEMORY_MIB} - 1) / ${KORV_TEST_MEMORY_MIB}")
  if(processors AND processors GREATER slots)
    set(slots ${processors})
  endif()
  if(KORV_SANITIZE OR KORV_FUZZ)
    math(EXPR memory "${memory} * 4")
  endif()
  set(launcher ${KORV_TEST_LAUNCHER} --time ${time} --memory ${memory} --)
  math(EXPR backstop "${time} + ${KORV_TEST_GRACE}")
  # CTest starts the costliest first: on a run without timings of its own
  # (a fresh clone), a test's bound is the best guess of its length, so the
  # long ones start at once and no single one decides the run's end.
  set(props TIMEOUT ${backstop} COST ${time})
  if(slots GREATER 1)
    list(APPEND props PROCESSORS ${slots})
  endif()
  set(${out_launcher} ${launcher} PARENT_SCOPE)
  set(${out_props} ${props} PARENT_SCOPE)
endfunction()

# korv_discover_tests(<target> [MEMORY_MIB n MEMORY_REASON text] [PROCESSORS n]
#                     <arguments of gtest_discover_tests>): gtest_discover_tests
# with every case under korvtestbound; the TIMEOUT among the PROPERTIES is the
# cases' time bound (KORV_TEST_TIME when none is given).
function(korv_discover_tests target)
  set(keywords EXTRA_ARGS WORKING_DIRECTORY TEST_PREFIX TEST_SUFFIX TEST_FILTER NO_PRETTY_TYPES
               NO_PRETTY_VALUES PROPERTIES TEST_LIST DISCOVERY_TIMEOUT XML_OUTPUT_DIR DISCOVERY_MODE)
  set(memory "")
  set(reason "")
  set(processors "")
  set(time "")
  set(args "")
  set(props "")
  set(section "")
  set(pending "")
  foreach(a IN LISTS ARGN)
    if(pending)
      set(${pending} "${a}")
      set(pending "")
    elseif(a STREQUAL "MEMORY_MIB")
      set(pending memory)
    elseif(a STREQUAL "MEMORY_REASON")
      set(pending reason)
    elseif(a STREQUAL "PROCESSORS" AND NOT section STREQUAL "PROPERTIES")
      set(pending processors)
    elseif(a IN_LIST keywords)
      set(section ${a})
      if(NOT a STREQUAL "PROPERTIES")
        list(APPEND args ${a})
      endif()
    elseif(section STREQUAL "PROPERTIES")
      list(APPEND props "${a}")
    else()
      list(APPEND args "${a}")
    endif()
  endforeach()
  # The bounds among the properties; the rest pass as they are.
  foreach(pair "TIMEOUT;time" "PROCESSORS;processors")
    list(GET pair 0 name)
    list(GET pair 1 var)
    list(FIND props ${name} at)
    if(NOT at EQUAL -1)
      math(EXPR vat "${at} + 1")
      list(GET props ${vat} ${var})
      list(REMOVE_AT props ${vat} ${at})
    endif()
  endforeach()
  _korv_test_bounds(launcher bounds "${time}" "${memory}" "${reason}" "${processors}")
  if(CMAKE_VERSION VERSION_GREATER_EQUAL 3.29)
    set_property(TARGET ${target} PROPERTY TEST_LAUNCHER ${launcher})
  else()
    set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR ${launcher})
  endif()
  add_dependencies(${target} korvtestbound)
  gtest_discover_tests(${target} ${args} PROPERTIES ${bounds} ${props})
endfunction()

# korv_add_test(NAME name [TIMEOUT s] [MEMORY_MIB n MEMORY_REASON text]
#               [PROCESSORS n] [WORKING_DIRECTORY dir] COMMAND command args...):
# add_test under korvtestbound; a command that names an executable target
# runs that target's file.
function(korv_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT;MEMORY_MIB;MEMORY_REASON;PROCESSORS;WORKING_DIRECTORY" "COMMAND" ${ARGN})
  list(POP_FRONT T_COMMAND program)
  if(TARGET ${program})
    set(program $<TARGET_FILE:${program}>)
  endif()
  _korv_test_bounds(launcher bounds "${T_TIMEOUT}" "${T_MEMORY_MIB}" "${T_MEMORY_REASON}" "${T_PROCESSORS}")
  set(dir "")
  if(T_WORKING_DIRECTORY)
    set(dir WORKING_DIRECTORY ${T_WORKING_DIRECTORY})
  endif()
  add_test(NAME ${T_NAME} COMMAND ${launcher} ${program} ${T_COMMAND} ${dir})
  set_tests_properties(${T_NAME} PROPERTIES ${bounds})
endfunction()

# korv_add_gtest(NAME name LABELS l1 [l2...] SOURCES s... [LIBS l...] [TIMEOUT s]
#                [MEMORY_MIB n MEMORY_REASON text] [PROCESSORS n])
# Builds one GoogleTest executable and registers its cases with CTest.
function(korv_add_gtest)
  cmake_parse_arguments(T "" "NAME;TIMEOUT;MEMORY_MIB;MEMORY_REASON;PROCESSORS" "LABELS;SOURCES;LIBS" ${ARGN})
  if(NOT KORV_BUILD_TESTS)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} korvtestsupport GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  set(bounds "")
  if(T_TIMEOUT)
    list(APPEND bounds PROPERTIES TIMEOUT ${T_TIMEOUT})
  endif()
  foreach(k MEMORY_MIB MEMORY_REASON PROCESSORS)
    if(T_${k})
      list(APPEND bounds ${k} "${T_${k}}")
    endif()
  endforeach()
  korv_discover_tests(${T_NAME} ${bounds}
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
# korv_tree_targets(<dir> <out>): every target defined in dir and below.
function(korv_tree_targets dir out)
  get_property(found DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(s ${subdirs})
    korv_tree_targets(${s} sub)
    list(APPEND found ${sub})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(korv_collect_deliverables dir out)
  set(found)
  korv_tree_targets(${dir} targets)
  foreach(t ${targets})
    get_target_property(source ${t} SOURCE_DIR)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${source})
    if(rel MATCHES "(^|/)(tests|testsupport|bench|fuzz)(/|$)")
      continue()
    endif()
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "EXECUTABLE" OR type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
      # test helpers built beside the code they serve (a _preload is a
      # test's LD_PRELOAD module)
      if(NOT t MATCHES "(_tests?|_standin|_bench|double|_child|_probe|stub|_writer|_catcher|recorder|_argdump|_emit|_screenshot|_stuck_service|_nogetrandom|_marker_lib|_receiver|_holder|_crosscheck|_preload)$"
         AND NOT t MATCHES "^(bench_|fuzz_|test_|OVW|ovw)")
        list(APPEND found ${t})
      endif()
    endif()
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

# A program started once per request or line, whose start is most of its
# run, linked whole (static-pie): no loader, and no C library to map and bind
# at each start. It must carry everything it uses (its own copies of our
# libraries, its C++ runtime and SQLite): the launcher drops our shared
# libraries from the line and takes a system library from its archive.
# The sanitizers' runtime needs the loader, so a sanitized or fuzzing tree
# links the ordinary way. out (optional) is set to whether it is linked whole.
# HUGE_TEXT: its code laid out on 2 MB boundaries and mapped from huge pages
# once the page cache holds it so (platform/include/korv/hugetext.h), for a
# program whose runs are many and short enough for its code's page faults
# to count; the file grows by the padding up to the next 2 MB.
set(KORV_LINK_WHOLE ${CMAKE_CURRENT_LIST_DIR}/link_whole.sh)
set(KORV_RUNTIME_CHECK ${CMAKE_CURRENT_LIST_DIR}/own_runtime_check.cmake)
function(korv_link_whole program)
  set(out "")
  set(huge 0)
  foreach(a IN LISTS ARGN)
    if(a STREQUAL "HUGE_TEXT")
      set(huge 1)
    else()
      set(out ${a})
    endif()
  endforeach()
  set(linked FALSE)
  if(NOT KORV_FUZZ AND NOT KORV_SANITIZE)
    set_property(TARGET ${program} PROPERTY RULE_LAUNCH_LINK
      "${CMAKE_COMMAND} -E env KORV_OWN_LIB_DIR=${CMAKE_LIBRARY_OUTPUT_DIRECTORY} KORV_HUGE_TEXT=${huge} bash ${KORV_LINK_WHOLE}")
    set_property(TARGET ${program} APPEND PROPERTY LINK_DEPENDS ${KORV_LINK_WHOLE})
    if(huge)
      set_property(TARGET ${program} APPEND PROPERTY LINK_DEPENDS ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/huge_text.ld)
    endif()
    # The C library's start of such a program stops on a run path, even an
    # empty one kept for the install step to fill.
    set_target_properties(${program} PROPERTIES SKIP_BUILD_RPATH TRUE INSTALL_RPATH "")
    set(linked TRUE)
  endif()
  if(out)
    set(${out} ${linked} PARENT_SCOPE)
  endif()
endfunction()

# korv_lazy_library(<target> <imported library target> <macro>): <target>
# compiles against the library's headers but does not link it; its code
# opens it when its road first runs (korv/lazylib.h), by the SONAME that
# <macro> names (of the target's first shared library, whose own
# dependencies come with it). For the libraries of rare roads in programs
# that stay resident.
function(korv_lazy_library target lib macro)
  get_target_property(inc ${lib} INTERFACE_INCLUDE_DIRECTORIES)
  if(inc)
    target_include_directories(${target} PRIVATE ${inc})
  endif()
  get_target_property(opts ${lib} INTERFACE_COMPILE_OPTIONS)
  if(opts)
    target_compile_options(${target} PRIVATE ${opts})
  endif()
  get_target_property(files ${lib} INTERFACE_LINK_LIBRARIES)
  get_target_property(location ${lib} IMPORTED_LOCATION)
  if(location)
    set(files ${location})
  endif()
  set(soname "")
  foreach(f IN LISTS files)
    if(f MATCHES "\\.so(\\.[0-9.]+)?$" AND EXISTS "${f}")
      execute_process(COMMAND ${CMAKE_OBJDUMP} -p "${f}" OUTPUT_VARIABLE dump ERROR_QUIET)
      if(dump MATCHES "SONAME +([^ \t\r\n]+)")
        set(soname ${CMAKE_MATCH_1})
      endif()
      break()
    endif()
  endforeach()
  if(NOT soname)
    message(FATAL_ERROR "korv_lazy_library: no shared library with a SONAME in ${lib} (${files})")
  endif()
  target_compile_definitions(${target} PRIVATE ${macro}="${soname}")
  target_link_libraries(${target} PRIVATE korvplatform ${CMAKE_DL_LIBS})
endfunction()

# korv_service_program(<program>): a program of the service tree, resident
# as long as the service runs; it links the platform layer as the one shared
# copy (korv_share_platform).
function(korv_service_program program)
  set_property(GLOBAL APPEND PROPERTY KORV_SERVICE_PROGRAMS ${program})
endfunction()

# korv_share_platform(): called once the tree is configured. Every shared
# library of the tree and every service program links the platform layer as
# libkorvplatform.so, through every static library of its closure that names
# the layer (platform/CMakeLists.txt).
# These libraries keep a copy of the layer's archive: lintian counts none of
# their own calls as fortified (it leaves out the checked copies, and a call
# the compiler proved safe stays unchecked), so that without the layer's
# calls the package test would find them unfortified (docs/files.md lists
# what may be).
set(KORV_PLATFORM_COPY_KEPT imagecipher mailconfids voiceboard voiceboardutil)
function(korv_share_platform)
  korv_tree_targets(${CMAKE_SOURCE_DIR} targets)
  set(libs)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "SHARED_LIBRARY" AND NOT t STREQUAL "korvplatform_shared")
      list(APPEND libs ${t})
    endif()
  endforeach()
  list(REMOVE_ITEM libs ${KORV_PLATFORM_COPY_KEPT})
  get_property(programs GLOBAL PROPERTY KORV_SERVICE_PROGRAMS)
  foreach(t ${libs} ${programs})
    set_property(TARGET ${t} PROPERTY KORV_SHARED_PLATFORM ON)
  endforeach()
endfunction()
