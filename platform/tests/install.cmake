korv_add_gtest(NAME test_install LABELS platform
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_install.cpp
  LIBS korvplatform)
if(TARGET test_install)
  add_dependencies(test_install korvinit)
endif()
