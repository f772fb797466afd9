# GIF 87a and 89a: the block walk, the cleaner and the row.
pixelvane_add_format(gif
    RANK 70  # "GIF87a"/"GIF89a" is no other row's signature; asked after the photo formats
    ROW gif_format
    HEADER formats/gif/gif_format.h
    TITLE "GIF"
    MEDIA_TYPES image/gif
    SOURCES gif_blocks.cpp gif_cleaner.cpp gif_format.cpp)
