# CPack's settings for the Debian package caryndel_<version>_amd64.deb,
# installed under /usr. Its Depends come from dpkg-shlibdeps: the Debian
# packages of every shared library the programs link, at the versions this
# machine built against.
set(CARYNDEL_PACKAGE_MAINTAINER "Caryndel maintainers <maintainers@caryndel.invalid>" CACHE STRING
    "The Debian package's Maintainer field")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME caryndel)
set(CPACK_PACKAGE_VENDOR Caryndel)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${CARYNDEL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "segmentation of cell nuclei in 3D fluorescence-microscopy stacks")
# The long description: CPack indents it and marks the empty line for dpkg.
set(CPACK_PACKAGE_DESCRIPTION
    "Segments the cell nuclei of ICS and TIFF stacks: every nucleus gets its own label, per-nucleus \
measurements (CSV), a labelled volume and contour files.

caryndel-segment is the command-line segmenter, caryndel-table gathers one tidy table over many runs, \
caryndel-track links the nuclei of a time series into tracks; Caryndel (interactive) and BatchCaryndel \
are the window programs.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# The 3D views draw with OpenGL 3.2; without a GPU driver Mesa's software
# renderer provides it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libgl1-mesa-dri")
# Only the binary package; no source archive of the build folder.
set(CPACK_SOURCE_GENERATOR "")
# cpack packs what the build made and builds nothing itself (tools/build_deb.sh
# builds first): so packaging while the tests run never relinks a program
# they are running.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
