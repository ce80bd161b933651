# The front line of the command programs and the rule that only the set-up
# makes the system root.
if(KORV_BUILD_TESTS)
  add_executable(front_probe ${CMAKE_CURRENT_LIST_DIR}/front/front_probe.cpp)
  target_link_libraries(front_probe PRIVATE korvplatform)
endif()
korv_add_gtest(NAME test_front LABELS platform
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_front.cpp
  LIBS korvplatform)
if(TARGET test_front)
  add_dependencies(test_front front_probe)
endif()
