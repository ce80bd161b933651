# The mail side of the codec, checked against Python's email parser and iconv.
korv_add_gtest(NAME test_jis LABELS platform
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_jis.cpp
  LIBS korvplatform korvmtapeers)
