korv_add_gtest(NAME test_helpers LABELS platform
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_helpers.cpp
  LIBS korvplatform)
