# JPEG XL: the box walk of the container, brotli-compressed boxes, the
# cleaner and the row.
pixelvane_add_format(jxl
    RANK 40  # the JXL signature box or a bare codestream's FF 0A: distinct from JPEG's FF D8
    ROW jxl_format
    HEADER formats/jxl/jxl_format.h
    TITLE "JPEG XL"
    MEDIA_TYPES image/jxl
    SOURCES brotli_box.cpp jxl_boxes.cpp jxl_cleaner.cpp jxl_format.cpp
    LIBS pixelvane_isobmff)

# Brotli-compressed metadata boxes (brob) are read when libbrotlidec is
# installed; without it the survey names their kind but hands over no block.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
    pkg_check_modules(PIXELVANE_BROTLIDEC QUIET IMPORTED_TARGET libbrotlidec)
endif()
if(PIXELVANE_BROTLIDEC_FOUND)
    target_link_libraries(pixelvane_format_jxl PRIVATE PkgConfig::PIXELVANE_BROTLIDEC)
    target_compile_definitions(pixelvane_format_jxl PRIVATE PIXELVANE_HAVE_BROTLI)
endif()
