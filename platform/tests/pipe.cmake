# Message pipes, mailslots and activation sockets.
korv_add_gtest(NAME test_pipe LABELS platform
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_pipe.cpp
  LIBS korvplatform)
korv_add_gtest(NAME test_mailslot LABELS platform
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_mailslot.cpp
  LIBS korvplatform)
korv_add_gtest(NAME test_actwin LABELS platform
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_actwin.cpp
  LIBS korvplatform)
