# The registry store.
korv_add_gtest(NAME test_registry LABELS platform
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_registry.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_registry_file.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_registry_kept.cpp
  LIBS korvplatform)
if(KORV_BUILD_TESTS)
  add_dependencies(test_registry korv_store_probe)
endif()
