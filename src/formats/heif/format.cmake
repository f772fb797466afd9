# The HEIF family (HEIC, HEIF, AVIF): the box walk, the item meta box and
# its rewrite, the movie box of image sequences, the cleaner and the row.
pixelvane_add_format(heif
    RANK 50  # before any other ISOBMFF row: a HEIF file's ftyp may also list video brands
    ROW heif_format
    HEADER formats/heif/heif_format.h
    TITLE "HEIC, HEIF and AVIF"
    MEDIA_TYPES image/heic image/heif image/avif
    SOURCES heif_boxes.cpp heif_cleaner.cpp heif_file.cpp heif_format.cpp heif_gain_map.cpp heif_layout.cpp
            heif_meta.cpp heif_meta_rewrite.cpp heif_movie.cpp
    LIBS pixelvane_isobmff pixelvane_xmp_tree)
