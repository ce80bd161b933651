korv_add_bench(NAME bench_pipe
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_pipe.cpp
  LIBS korvplatform)
