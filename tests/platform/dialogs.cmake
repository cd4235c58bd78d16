# The dialog manager and the standard controls, on real widgets (offscreen).
ocularo_add_test(test_dialogs
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_dialogs.cpp
  LIBS ocularo_user
  GUI)
ocularo_add_test(test_controls
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_controls.cpp
  LIBS ocularo_user
  GUI)
