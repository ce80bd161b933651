# What a resident program gives back once its start is done.
korv_add_gtest(NAME test_resident LABELS platform
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_resident.cpp
  LIBS korvplatform)
