# The Debian package: `cpack -G DEB` in the build folder (after building)
# writes zanthpluginconverter_VERSION_ARCH.deb with everything `cmake
# --install` installs. The libraries it needs are found from the binaries
# (dpkg-shlibdeps); the programs and Qt plugins it runs are named here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${ZPC_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The ZanthPluginConverter developers")
set(CPACK_PACKAGE_CONTACT "The ZanthPluginConverter developers <zanthpc@users.noreply.github.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "open, edit and convert plugins between their four forms")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://github.com/zanthpc/ZanthPluginConverter)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# zip and unzip make and read zipped packages; the Qt plugins draw the
# windows (qpa) and read the TIFF pictures of the rename bubble.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "zip, unzip, qt6-qpa-plugins, qt6-image-formats-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "sqlite3")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Debian's extended description (the summary is its first line): " ." between
# paragraphs, and no double quotes, which CPack's own files do not keep.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "A tool for authors of plugins for a visual development environment. A plugin
is a tree of files: libraries, one folder per platform, under Build
Resources, and editor resources (palette icons, help pages) under IDE
Resources.
.
ZanthPluginConverter opens a plugin kept as a folder, a single-file package
(.kvx), a zipped package (.zanth_plugin) or a project file (.prjkvx), shows it
in an editor window where folders and files are added, removed, renamed and
moved, previews help pages, PDF files and pictures, and writes it in any form.
.
The command-line tool zanthpc does the same work in scripts and build
pipelines, without a window.")

include(CPack)
