add_library(ocularo_user STATIC
  user.cpp
)
target_link_libraries(ocularo_user PUBLIC ocularo_imaging Qt6::Widgets)

# The process entry: main() and device registration from OCULARO_CAMERA.
add_library(ocularo_entry STATIC entry.cpp)
target_link_libraries(ocularo_entry PUBLIC ocularo_user ocularo_simcam)
