# Named mutexes, events, semaphores and the multi-object wait.
if(KORV_BUILD_TESTS)
  # A program taking one name in one way, for the tests with real processes.
  add_executable(korv_sync_child ${CMAKE_CURRENT_LIST_DIR}/child/korv_sync_child.cpp)
  target_link_libraries(korv_sync_child PRIVATE korvplatform)
endif()
korv_add_gtest(NAME test_sync LABELS platform TIMEOUT 120
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_sync_mutex.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_sync_event.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_sync_files.cpp
  LIBS korvplatform)
if(KORV_BUILD_TESTS)
  add_dependencies(test_sync korv_sync_child)
endif()
