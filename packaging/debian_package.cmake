# `cpack` (or `make package` at the top) in the build folder makes a Debian
# package of what `cmake --install` puts in place, named
# pixelvane_VERSION_ARCH.deb. The library dependencies come from
# dpkg-shlibdeps (package dpkg-dev), which reads them off the programs.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pixelvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Pixelvane developers")
set(CPACK_PACKAGE_CONTACT "The Pixelvane developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "make JPEG files smaller and private by removing their metadata")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Pixelvane removes the Exif block, the IPTC block and the comment from JPEG
files without decoding or re-encoding the image, so no quality is lost. A
second mode removes all metadata (XMP, previews, trailers included) while
keeping the colour profile and the orientation. Replaced files keep a
numbered backup. It comes as a window to drop files on (pixelvane) and as
a command line (pixelvane-cli) with dry runs, copies into another folder,
checks for scripts, restore and a filter of standard input. libpixelvane
(shared and static, with C++ and C headers, a CMake package and a
pkg-config file) cleans files from other programs.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libpixelvane.so.1: a shlibs file for the packages built against it, and
# ldconfig run on install and removal.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_STRIP_FILES ON)
# Only what the install rules name; the tests, benchmarks and fuzzers install
# nothing.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_SOURCE_GENERATOR "")

include(CPack)
