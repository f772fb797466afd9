# TIFF: the directory walk, the survey, the directory writer, the cleaner
# and the row.
pixelvane_add_format(tiff
    RANK 60  # II*\0 / MM\0*: no other row starts so
    ROW tiff_format
    HEADER formats/tiff/tiff_format.h
    TITLE "TIFF"
    MEDIA_TYPES image/tiff
    SOURCES carried_exif.cpp raw_camera.cpp referenced_end.cpp sub_images.cpp tiff_cleaner.cpp tiff_directory_writer.cpp
            tiff_format.cpp tiff_structure.cpp tiff_survey.cpp tiff_tags.cpp)
