# Kernel services: last error, local heap, files, devices, threads, the ioctl trace, presenting
# while the user-interface thread waits, the process's counts and clock.
ocularo_add_test(test_kernel
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_kernel.cpp ${CMAKE_CURRENT_LIST_DIR}/test_kernel_threads.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_kernel_present.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_kernel_process.cpp
  LIBS ocularo_kernel ocularo_test_support)
# The UTF-16 C runtime.
ocularo_add_test(test_crt
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_crt.cpp
  LIBS ocularo_kernel)
# The trace: its setting, its lines' head, thread names, the trace in a file.
ocularo_add_test(test_trace
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_trace.cpp
  LIBS ocularo_kernel)
