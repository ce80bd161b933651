korv_add_gtest(NAME test_codec LABELS platform
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_codec.cpp
  LIBS korvplatform)
