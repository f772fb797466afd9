# `cpack` (or `make package` at the top) in the build folder makes a Debian
# package of what `cmake --install` puts in place, named
# pixelvane_VERSION_ARCH.deb. The library dependencies come from
# dpkg-shlibdeps (package dpkg-dev), which reads them off the programs.
# One package per install component: `pixelvane` (everything but the Python
# module) and, when the module is built, python3-pixelvane_VERSION_ARCH.deb.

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

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL pixelvane)
set(CPACK_DEBIAN_PIXELVANE_PACKAGE_NAME pixelvane)
if(PIXELVANE_PYTHON)
    list(APPEND CPACK_COMPONENTS_ALL python)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-pixelvane)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
    set(CPACK_DEBIAN_PYTHON_DESCRIPTION
"The Python module of Pixelvane. The module pixelvane cleans JPEG, PNG,
WebP, JPEG XL, HEIF/AVIF, TIFF, GIF and QuickTime/MP4 files held in memory
(pixelvane.clean) or on disk (pixelvane.clean_file) as pixelvane-cli
strip --all does, with the GIL released, and surveys them
(pixelvane.survey).")
    # The module needs libpixelvane.so.1 of this very build, and the
    # Python it was built for; dpkg-shlibdeps would look for the library
    # among the installed packages, so the dependencies are named here.
    set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS OFF)
    math(EXPR pixelvane_python_next_minor "${Python3_VERSION_MINOR} + 1")
    set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
        "pixelvane (= ${PROJECT_VERSION}), python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}), python3 (<< ${Python3_VERSION_MAJOR}.${pixelvane_python_next_minor})")
    # The shlibs file is made for every package; cpack warns (a developer
    # warning) that the module, which has no soname, gets no line in it.
endif()
# Only what the install rules name; the tests, benchmarks and fuzzers install
# nothing.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_SOURCE_GENERATOR "")

include(CPack)
