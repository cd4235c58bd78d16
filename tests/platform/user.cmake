# The window system: queue, windows, painting (also while the user-interface thread waits),
# menus, command bar, message boxes, cursors, resources and the process entry.
ocularo_add_test(test_user
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/test_user_queue.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_user_window.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_user_present.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_user_menus.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_user_msgbox.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_user_misc.cpp
  LIBS ocularo_user
  GUI)

# The process entry, with a WinMain of the test's own.
ocularo_add_test(test_user_entry
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_user_entry.cpp
  LIBS ocularo_entry
  GUI)
