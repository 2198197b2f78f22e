# The Debian packages, one per install component: `cpack -G DEB` in a build folder, or
# scripts/package. Their contents are exactly what `cmake --install` installs.
#   sabrel-cli  the command-line tool, its man page and completions; needs no Qt
#   sabrel      the dialog program, its desktop entry, icons, metainfo and man page
# A build without the GUI makes sabrel-cli alone.
set(CPACK_GENERATOR DEB)
# Texts reach CPack as they stand (the descriptions hold quotes).
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME sabrel)
set(CPACK_PACKAGE_VENDOR "The Sabrel developers")
set(CPACK_PACKAGE_CONTACT "The Sabrel developers <developers@sabrel.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_HOMEPAGE_URL ${PROJECT_HOMEPAGE_URL})
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
# Installed programs carry no symbols; the build itself keeps them for debugging.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL sabrel-cli)
if(SABREL_GUI)
  list(APPEND CPACK_COMPONENTS_ALL sabrel)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries each program links decide its dependencies (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_SABREL-CLI_PACKAGE_NAME sabrel-cli)
set(CPACK_COMPONENT_SABREL-CLI_DESCRIPTION [=[
renumber the GOP time codes of MPEG video streams (command line)
sabrel-cli rewrites the time codes in the group-of-pictures headers of MPEG-1
and MPEG-2 video in place, so that they run on picture by picture from a
start: each file's own first time code, one start for all files, or a start
asked for each file on the terminal. It takes video elementary streams,
program streams (.mpg, DVD .vob, Video CD) and transport streams (.ts, .m2ts,
also off-air recordings that lost packets). Nothing else in a file
changes, not even its length, and nothing is re-encoded, so a pass takes about
as long as reading the file.

It also shows each file's first time code and frame rate and lists every GOP
header, as text or JSON. A batch stops at the first file that fails, and every
error names the file, the reason and whether the file was changed. It needs no
display, which suits scripts, servers and render nodes.]=])

set(CPACK_DEBIAN_SABREL_PACKAGE_NAME sabrel)
# The dialog program does not run sabrel-cli; the two merely go well together.
set(CPACK_DEBIAN_SABREL_PACKAGE_SUGGESTS sabrel-cli)
set(CPACK_COMPONENT_SABREL_DESCRIPTION [=[
renumber the GOP time codes of MPEG video streams (dialog program)
Sabrel rewrites the time codes in the group-of-pictures headers of MPEG-1 and
MPEG-2 video in place, so that they run on picture by picture from a start you
choose: each file's own first time code, a time code entered for every file,
or one time code for a whole list of files. It takes video elementary
streams, program streams (.mpg, DVD .vob, Video CD) and transport streams
(.ts, .m2ts). Nothing
else in a file changes, not even its length, and nothing is re-encoded.

Files are chosen in a file dialog, dropped onto the window or named on the
command line, as a file manager's "Open with" does. The interface speaks
English, German and French. The package sabrel-cli offers the same from a
terminal.]=])

include(CPack)
