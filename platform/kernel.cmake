add_library(ocularo_kernel STATIC
  ${CMAKE_CURRENT_LIST_DIR}/kernel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/crt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/devices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/trace.cpp
)
target_link_libraries(ocularo_kernel PUBLIC Threads::Threads)
