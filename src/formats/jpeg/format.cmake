# JPEG: the marker walk, the segment kinds, the classic and all-metadata
# strips, multi-picture and gain-map files, and the row.
pixelvane_add_format(jpeg
    RANK 10  # FF D8 FF: asked first, as most files are JPEG
    ROW jpeg_format
    HEADER formats/jpeg/jpeg_format.h
    TITLE "JPEG"
    MEDIA_TYPES image/jpeg
    SOURCES all_metadata_strip.cpp classic_strip.cpp gain_map_jpeg.cpp jpeg_format.cpp jpeg_image.cpp marker_walk.cpp
            multi_picture.cpp segment_kinds.cpp
    LIBS pixelvane_xmp_tree JPEG::JPEG)
