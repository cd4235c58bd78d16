# The window system: windows and classes, the message queue and loops, menus, the command
# bar, message boxes, cursors, compiled-in resources; the dialogs and controls built on it.
add_library(ocularo_user_objects STATIC
  ${CMAKE_CURRENT_LIST_DIR}/window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/message_queue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/menus.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commandbar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/msgbox.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cursor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/resources.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dialogs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/controls.cpp
)
target_link_libraries(ocularo_user_objects PUBLIC ocularo_imaging Qt6::Widgets)

# Linked whole wherever it is used: the control classes register themselves from static
# initialisers, which a plain archive would leave out.
add_library(ocularo_user INTERFACE)
target_link_libraries(ocularo_user INTERFACE "$<LINK_LIBRARY:WHOLE_ARCHIVE,ocularo_user_objects>")

# The process entry: the window system, the devices chosen by OCULARO_CAMERA, the imaging
# library, then WinMain. main() itself is platform/main.cpp, compiled into the program.
add_library(ocularo_entry STATIC ${CMAKE_CURRENT_LIST_DIR}/entry.cpp)
target_link_libraries(ocularo_entry PUBLIC ocularo_user ocularo_drivers)
