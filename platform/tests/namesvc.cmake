# The name services of programs linked whole.
if(KORV_BUILD_TESTS)
  add_executable(korv_names_child ${CMAKE_CURRENT_SOURCE_DIR}/tests/child/korv_names_child.cpp)
  target_link_libraries(korv_names_child PRIVATE korvplatform)
  korv_link_whole(korv_names_child)
endif()
korv_add_gtest(NAME test_namesvc LABELS platform
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_namesvc.cpp
  LIBS korvplatform)
if(TARGET test_namesvc AND TARGET korv_names_child)
  add_dependencies(test_namesvc korv_names_child)
endif()
