# The code of programs linked whole with HUGE_TEXT, mapped from huge pages.
if(KORV_BUILD_TESTS)
  add_executable(korv_hugetext_child ${CMAKE_CURRENT_SOURCE_DIR}/tests/child/korv_hugetext_child.cpp)
  target_link_libraries(korv_hugetext_child PRIVATE korvplatform)
  korv_link_whole(korv_hugetext_child HUGE_TEXT)
endif()
korv_add_gtest(NAME test_hugetext LABELS platform
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_hugetext.cpp
  LIBS korvplatform)
if(TARGET test_hugetext AND TARGET korv_hugetext_child)
  add_dependencies(test_hugetext korv_hugetext_child)
endif()
