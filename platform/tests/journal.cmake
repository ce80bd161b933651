korv_add_gtest(NAME test_journal LABELS platform
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_journal.cpp
  LIBS korvplatform)
