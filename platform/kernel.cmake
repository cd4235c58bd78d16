add_library(ocularo_kernel STATIC
  kernel.cpp
  crt.cpp
  devices.cpp
)
target_link_libraries(ocularo_kernel PUBLIC Threads::Threads)
