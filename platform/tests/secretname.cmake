korv_add_gtest(NAME test_secretname LABELS platform
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_secretname.cpp
  LIBS korvplatform)
