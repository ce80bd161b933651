korv_add_gtest(NAME test_storeguard LABELS platform backup
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_storeguard.cpp
  LIBS korvplatform)
