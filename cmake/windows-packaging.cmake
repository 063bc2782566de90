# The installed Windows program (`./dev windows-installer`): one folder holding kelvane.exe, its
# assets, the toolkit's plugins, qt.conf and fontconfig's configuration (in fonts\), as
# `cmake --install build/windows --prefix FOLDER` lays it out. scripts/windows/deploy.sh adds
# what only the build machine knows: the DLLs the program loads, found by their imports, and the
# bundled faces; packaging/windows/kelvane.nsi makes the installer of that folder.

# Started from the Start menu and by the scheduler, the program opens no console window.
set_target_properties(kelvane PROPERTIES WIN32_EXECUTABLE ON)

# The program's icon, in kelvane.exe itself: an .ico of the brand icon at the sizes Windows asks
# for (the task bar, Explorer's views, Apps & Features), made from the one image with ImageMagick.
find_program(KELVANE_CONVERT convert REQUIRED)
enable_language(RC)
set(kelvane_ico ${CMAKE_CURRENT_BINARY_DIR}/kelvane.ico)
add_custom_command(OUTPUT ${kelvane_ico}
  COMMAND ${KELVANE_CONVERT} ${PROJECT_SOURCE_DIR}/assets/tavro-kelvane-icon.png
          -define icon:auto-resize=256,64,48,32,24,16 ${kelvane_ico}
  DEPENDS ${PROJECT_SOURCE_DIR}/assets/tavro-kelvane-icon.png VERBATIM)
add_custom_target(kelvane_icon DEPENDS ${kelvane_ico})
add_dependencies(kelvane kelvane_icon)
target_sources(kelvane PRIVATE ${PROJECT_SOURCE_DIR}/packaging/windows/kelvane.rc)
set_source_files_properties(${PROJECT_SOURCE_DIR}/packaging/windows/kelvane.rc TARGET_DIRECTORY kelvane
  PROPERTIES OBJECT_DEPENDS ${kelvane_ico})
target_include_directories(kelvane PRIVATE ${CMAKE_CURRENT_BINARY_DIR})

set(wpkg ${PROJECT_SOURCE_DIR}/packaging/windows)
set(qt ${KELVANE_WINDOWS_PREFIX})

install(TARGETS kelvane RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/assets/tavro-kelvane-icon.png ${PROJECT_SOURCE_DIR}/assets/tavro-brand-logo.png
  DESTINATION assets)
# Qt finds its plugins and its font folder (offscreen) from this file, beside the program.
install(FILES ${wpkg}/qt.conf DESTINATION .)
# The screen (windows), the headless start of --verify-runtime and --backup (offscreen), the
# system's look (styles) and the pictures the program reads (imageformats). Printing needs no
# plugin: its Windows engine is in Qt6PrintSupport.dll.
install(FILES ${qt}/plugins/platforms/qwindows.dll ${qt}/plugins/platforms/qoffscreen.dll
  DESTINATION plugins/platforms)
install(DIRECTORY ${qt}/plugins/styles ${qt}/plugins/imageformats DESTINATION plugins)
# fontconfig, built without its DLL's own idea of where it is installed, reads its
# configuration from the fonts folder beside the program; local.conf adds the faces bundled there.
install(FILES ${qt}/etc/fonts/fonts.conf ${wpkg}/local.conf DESTINATION fonts)
install(DIRECTORY ${qt}/etc/fonts/conf.d DESTINATION fonts)
