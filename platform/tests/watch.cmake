# Folder change notification and the wait for a foreign process.
korv_add_gtest(NAME test_watch LABELS platform
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_folderwatch.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_processwatch.cpp
  LIBS korvplatform)
