# QuickTime and MP4 movies (.mov, .mp4, .m4v, .3gp, .3g2): the movie box's
# reading and rewrite, its items for info, the cleaner and the row; Canon's
# QuickTime-structured CR3 raw files are recognised, surveyed and refused.
pixelvane_add_format(video
    RANK 55  # after HEIF: an image file's ftyp may list movie brands among its compatible ones
    ROW video_format
    HEADER formats/video/video_format.h
    TITLE "QuickTime and MP4 movies"
    MEDIA_TYPES video/quicktime video/mp4 video/x-m4v video/3gpp video/3gpp2
    SOURCES canon_raw.cpp movie_entries.cpp video_cleaner.cpp video_format.cpp video_movie.cpp
    LIBS pixelvane_isobmff)
