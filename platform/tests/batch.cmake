# All-or-nothing changes: registry transaction scopes and batched INI writes.
korv_add_gtest(NAME test_batch_writes LABELS platform envdata
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_batch_writes.cpp
  LIBS korvplatform)
