add_library(ocularo_imaging STATIC
  ${CMAKE_CURRENT_LIST_DIR}/com.cpp
  ${CMAKE_CURRENT_LIST_DIR}/imaging.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bitmap_pool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gdi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fonts.cpp
)
target_link_libraries(ocularo_imaging PUBLIC ocularo_kernel Qt6::Gui PRIVATE PkgConfig::LIBJPEG)
