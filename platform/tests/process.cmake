# Processes and serial lines.
if(KORV_BUILD_TESTS)
  add_executable(korv_test_child ${CMAKE_CURRENT_SOURCE_DIR}/tests/child/korv_test_child.cpp)
endif()
korv_add_gtest(NAME test_process LABELS platform
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_process.cpp
  LIBS korvplatform)
korv_add_gtest(NAME test_serial LABELS platform
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_serial.cpp
  LIBS korvplatform)
if(KORV_BUILD_TESTS)
  add_dependencies(test_process korv_test_child)
endif()
