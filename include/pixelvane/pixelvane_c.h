/* libpixelvane for C and any foreign-function interface: the clean of a
 * file held in memory, as pixelvane::lib::clean (pixelvane.h) makes it. */
#ifndef PIXELVANE_C_H
#define PIXELVANE_C_H

#include <stddef.h>
#include <stdint.h>

#include "pixelvane/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The groups of Exif tags a clean may keep, as bits of keep. */
#define PIXELVANE_KEEP_DATE 1u
#define PIXELVANE_KEEP_CAMERA 2u
#define PIXELVANE_KEEP_COPYRIGHT 4u
#define PIXELVANE_KEEP_LOCATION 8u

typedef struct pixelvane_options {
    unsigned keep; /* PIXELVANE_KEEP_* bits; 0 keeps no tag */
} pixelvane_options;

/* Bytes the library allocated: give them back with pixelvane_buffer_free. */
typedef struct pixelvane_buffer {
    uint8_t* data;
    size_t size;
} pixelvane_buffer;

/* What pixelvane_clean answers. */
enum {
    PIXELVANE_OK = 0,
    PIXELVANE_UNKNOWN_FORMAT = 1, /* no format Pixelvane reads has this content */
    PIXELVANE_DAMAGED = 2,        /* the structure cannot be followed, or the copy did not check out */
    PIXELVANE_IO_ERROR = 3,       /* a temporary file or the memory failed */
    PIXELVANE_USAGE_ERROR = 4     /* a null pointer where data is needed */
};

/* Writes the clean copy of the size bytes at data to out (the input as it
 * is when there is nothing to drop). options may be null (keep nothing).
 * Answers PIXELVANE_OK, or another code with out left empty and the reason
 * in pixelvane_last_error(). */
PIXELVANE_API int pixelvane_clean(const uint8_t* data, size_t size, const pixelvane_options* options,
                                  pixelvane_buffer* out);

/* Frees the bytes of a buffer and empties it; an empty buffer or null is fine. */
PIXELVANE_API void pixelvane_buffer_free(pixelvane_buffer* buffer);

/* The reason of this thread's last failed call ("" when none failed). Valid
 * until this thread's next call into the library. */
PIXELVANE_API const char* pixelvane_last_error(void);

/* The library's version ("1.0"). */
PIXELVANE_API const char* pixelvane_version(void);

#ifdef __cplusplus
}
#endif

#endif
