# Unit control over sd-bus, against the systemd stand-in on a private bus.
korv_add_gtest(NAME test_unitctl LABELS platform fax peer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_unitctl.cpp
  LIBS korvunitctl korvsystemdbus korvplatform)
