korv_add_gtest(NAME test_filemode LABELS platform
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_filemode.cpp
  LIBS korvplatform)
