korv_add_gtest(NAME test_profile LABELS platform
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_profile.cpp
  LIBS korvplatform)
if(KORV_BUILD_TESTS)
  # Stores under strace: the durability tests watch its system calls.
  add_executable(korv_store_probe ${CMAKE_CURRENT_LIST_DIR}/child/korv_store_probe.cpp)
  target_link_libraries(korv_store_probe PRIVATE korvplatform)
  add_dependencies(test_profile korv_store_probe)
endif()
