# pirax-host's view window on Qt's offscreen platform, with the real taking loop, against blocks
# the test fills under names of its own: the view cases both toolkits share, on the Qt driver.
if(NOT TARGET pirax_host_view)
  return()
endif()
pirax_gtest(tools_view_tests LABEL gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tools_view.cpp ${CMAKE_CURRENT_LIST_DIR}/view_driver_qt.cpp
  LIBS pirax_host_view)

# The package's icons: the PNGs pirax-make-icon draws are the Windows icon's picture.
if(TARGET pirax-make-icon)
  pirax_gtest(tools_icon_tests LABEL gui
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tools_icon.cpp
    LIBS Qt6::Gui)
  add_dependencies(tools_icon_tests pirax-make-icon)
endif()
