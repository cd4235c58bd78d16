# COM basics, the imaging library and device-context surfaces.
ocularo_add_test(test_com
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_com.cpp
  LIBS ocularo_imaging)
ocularo_add_test(test_imaging
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_imaging.cpp ${CMAKE_CURRENT_LIST_DIR}/imaging_support.cpp
  LIBS ocularo_imaging ocularo_test_support)
ocularo_add_test(test_imaging_damage
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_imaging_damage.cpp ${CMAKE_CURRENT_LIST_DIR}/imaging_support.cpp
  LIBS ocularo_imaging ocularo_test_support)
ocularo_add_test(test_gdi
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_gdi.cpp
  LIBS ocularo_imaging Qt6::Gui)
# The platform's settings: the values they take and the refusal of any other.
ocularo_add_test(test_settings
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_settings.cpp
  LIBS ocularo_imaging)
