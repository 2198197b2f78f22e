# The GUI part of the language subsystem: the About box and the language picker.
if(NOT TARGET sabrel_about)
  add_library(sabrel_about STATIC
    ${CMAKE_SOURCE_DIR}/language/about_dlg.cpp
    ${CMAKE_SOURCE_DIR}/language/lang_combo.cpp
    ${CMAKE_SOURCE_DIR}/language/toolkit_language.cpp
  )
  target_link_libraries(sabrel_about PUBLIC sabrel_language sabrel_ui)
endif()
