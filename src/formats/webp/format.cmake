# WebP: the RIFF chunk walk, the cleaner and the row.
pixelvane_add_format(webp
    RANK 30  # RIFF....WEBP: no other row reads RIFF
    ROW webp_format
    HEADER formats/webp/webp_format.h
    TITLE "WebP"
    MEDIA_TYPES image/webp
    SOURCES riff_chunks.cpp webp_cleaner.cpp webp_format.cpp)
