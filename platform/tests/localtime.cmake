korv_add_gtest(NAME test_localtime LABELS platform
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_localtime.cpp
  LIBS korvplatform)
