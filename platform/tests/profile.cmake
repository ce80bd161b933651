korv_add_gtest(NAME test_profile LABELS platform
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_profile.cpp
  LIBS korvplatform)
if(KORV_BUILD_TESTS)
  # Writes under strace: the durability test watches its system calls.
  add_executable(korv_profile_probe ${CMAKE_CURRENT_LIST_DIR}/child/korv_profile_probe.cpp)
  target_link_libraries(korv_profile_probe PRIVATE korvplatform)
  add_dependencies(test_profile korv_profile_probe)
endif()
