korv_add_gtest(NAME test_path LABELS platform
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_path.cpp
  LIBS korvplatform)
