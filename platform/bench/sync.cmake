# Named mutex lock/unlock and cross-process event latency.
korv_add_bench(NAME bench_sync
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_sync.cpp
  LIBS korvplatform)
