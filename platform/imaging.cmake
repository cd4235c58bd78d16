add_library(ocularo_imaging STATIC
  com.cpp
  imaging.cpp
  gdi.cpp
)
target_link_libraries(ocularo_imaging PUBLIC ocularo_kernel Qt6::Gui PRIVATE PkgConfig::LIBJPEG)
