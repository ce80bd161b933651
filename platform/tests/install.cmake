korv_add_gtest(NAME test_install LABELS platform
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_install.cpp
  LIBS korvplatform)
