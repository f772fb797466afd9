# The fuzz targets' bodies (fuzz/entry_points/), shared by the libFuzzer
# programs (fuzz/CMakeLists.txt) and the replay test (tests/CMakeLists.txt).
# Each target has a body of its own name, the helpers it uses, and the one
# library it needs, so a fuzzer builds only the layer it fuzzes.
set(pixelvane_fuzz_dir ${CMAKE_CURRENT_LIST_DIR})
set(pixelvane_fuzz_targets segment_scan exif_decode iptc_parse full_strip xmp_read png_clean webp_clean jxl_clean
    tiff_clean heif_clean registry_clean video_clean keep_clean)
set(pixelvane_fuzz_library_segment_scan pixelvane_metadata)
set(pixelvane_fuzz_library_exif_decode pixelvane_metadata)
set(pixelvane_fuzz_library_iptc_parse pixelvane_metadata)
set(pixelvane_fuzz_library_full_strip pixelvane_formats)
set(pixelvane_fuzz_library_xmp_read pixelvane_xmp_reader)
set(pixelvane_fuzz_library_png_clean pixelvane_format_png)
set(pixelvane_fuzz_library_webp_clean pixelvane_format_webp)
set(pixelvane_fuzz_library_jxl_clean pixelvane_format_jxl)
set(pixelvane_fuzz_library_tiff_clean pixelvane_format_tiff)
set(pixelvane_fuzz_library_heif_clean pixelvane_format_heif)
set(pixelvane_fuzz_library_registry_clean pixelvane_formats)
set(pixelvane_fuzz_library_video_clean pixelvane_format_video)
set(pixelvane_fuzz_library_keep_clean pixelvane_metadata)
set(pixelvane_fuzz_helpers_webp_clean ${pixelvane_fuzz_dir}/entry_points/row_round_trip.cpp)
set(pixelvane_fuzz_helpers_jxl_clean ${pixelvane_fuzz_dir}/entry_points/row_round_trip.cpp)
set(pixelvane_fuzz_helpers_registry_clean ${pixelvane_fuzz_dir}/entry_points/row_round_trip.cpp)

# The sources of one target's body: its own file, its helpers, the check.
function(pixelvane_fuzz_entry_sources name out)
    set(${out}
        ${pixelvane_fuzz_dir}/entry_points/${name}.cpp
        ${pixelvane_fuzz_helpers_${name}}
        ${pixelvane_fuzz_dir}/entry_points/fuzz_check.cpp
        PARENT_SCOPE)
endfunction()

# Every body in one library, for the replay test.
if(NOT TARGET pixelvane_fuzz_entry_points)
    set(all_sources)
    foreach(name IN LISTS pixelvane_fuzz_targets)
        pixelvane_fuzz_entry_sources(${name} sources)
        list(APPEND all_sources ${sources})
    endforeach()
    list(REMOVE_DUPLICATES all_sources)
    add_library(pixelvane_fuzz_entry_points STATIC EXCLUDE_FROM_ALL ${all_sources})
    target_include_directories(pixelvane_fuzz_entry_points PUBLIC ${pixelvane_fuzz_dir})
    target_link_libraries(pixelvane_fuzz_entry_points PUBLIC pixelvane_metadata)
    pixelvane_warnings(pixelvane_fuzz_entry_points)
endif()
