korv_add_gtest(NAME test_profile LABELS platform
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_profile.cpp
  LIBS korvplatform)
