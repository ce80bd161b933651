add_library(korv_trusted_probe MODULE ${CMAKE_CURRENT_LIST_DIR}/trusted/probe.cpp)
korv_add_gtest(NAME test_trustedlib LABELS platform
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_trustedlib.cpp
  LIBS korvplatform)
if(TARGET test_trustedlib)
  add_dependencies(test_trustedlib korv_trusted_probe)
  target_compile_definitions(test_trustedlib PRIVATE KORV_TRUSTED_PROBE="$<TARGET_FILE:korv_trusted_probe>")
endif()
