korv_add_bench(NAME bench_registry
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_registry.cpp
  LIBS korvplatform)
