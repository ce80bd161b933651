korv_add_gtest(NAME test_fixture LABELS platform
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_fixture.cpp
  LIBS korvplatform)
