# Named mutexes, events, semaphores and the multi-object wait.
korv_add_gtest(NAME test_sync LABELS platform
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_sync_mutex.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_sync_event.cpp
  LIBS korvplatform)
