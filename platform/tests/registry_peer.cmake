# Registry files read and written by another registry editor (Wine's regedit).
korv_add_gtest(NAME test_registry_peer LABELS platform peer TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_registry_peer.cpp
  LIBS korvplatform)
