korv_add_bench(NAME bench_profile
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_profile.cpp
  LIBS korvplatform)
