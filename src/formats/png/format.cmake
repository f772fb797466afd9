# PNG and APNG: the chunk walk, the text chunks, the cleaner and the row.
find_package(ZLIB REQUIRED)
pixelvane_add_format(png
    RANK 20  # an 8-byte signature no other row shares
    ROW png_format
    HEADER formats/png/png_format.h
    TITLE "PNG and APNG"
    MEDIA_TYPES image/png image/apng
    SOURCES png_chunks.cpp png_cleaner.cpp png_format.cpp png_text.cpp
    PRIVATE_LIBS ZLIB::ZLIB)
