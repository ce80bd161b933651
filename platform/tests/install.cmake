korv_add_gtest(NAME test_install LABELS platform
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_install.cpp
  LIBS korvplatform)
if(TARGET test_install)
  # korv_sync_child (made in sync.cmake, read later): a holder of a mutex the installation made.
  add_dependencies(test_install korvinit korv_sync_child)
endif()
