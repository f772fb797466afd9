/* Writes the clean copy of a photo or movie with libpixelvane's C interface.
 *
 *   clean_file_c INPUT OUTPUT
 *
 * Build with `cc clean_file.c $(pkg-config --cflags --libs pixelvane)` or
 * with CMake (find_package(Pixelvane), target Pixelvane::pixelvane). */

#include <pixelvane/pixelvane_c.h>

#include <stdio.h>
#include <stdlib.h>

/* Reads the whole file into a heap buffer that doubles as it fills; on success main owns the
   buffer, passes it to the clean and frees it. */
static int read_all(const char* path, uint8_t** data, size_t* size) {
    FILE* in = fopen(path, "rb");
    if (!in) return -1;
    size_t capacity = 1 << 16;
    *data = malloc(capacity);
    *size = 0;
    size_t n;
    while (*data && (n = fread(*data + *size, 1, capacity - *size, in)) > 0) {
        *size += n;
        /* Growing as soon as the buffer is full keeps the next fread from asking for 0 bytes,
           which would end the loop like end of file. A 100000-byte file grows once, from 65536 to
           131072. */
        if (*size == capacity) {
            capacity *= 2;
            uint8_t* grown = realloc(*data, capacity);
            /* A failed realloc leaves the old block allocated; the null stored next ends the loop
               and makes the result -1. */
            if (!grown) free(*data);
            *data = grown;
        }
    }
    /* fread returns 0 for an error as well as at the end, so ferror tells them apart, before
       fclose ends the stream's life. */
    const int failed = ferror(in) || !*data;
    fclose(in);
    return failed ? -1 : 0;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: clean_file_c INPUT OUTPUT\n");
        return 2;
    }
    uint8_t* data = NULL;
    size_t size = 0;
    if (read_all(argv[1], &data, &size) != 0) {
        fprintf(stderr, "clean_file_c: cannot read %s\n", argv[1]);
        return 1;
    }
    pixelvane_options options = {PIXELVANE_KEEP_DATE};
    pixelvane_buffer copy = {NULL, 0};
    const int status = pixelvane_clean(data, size, &options, &copy);
    free(data);
    if (status != PIXELVANE_OK) {
        fprintf(stderr, "clean_file_c: %s (%d)\n", pixelvane_last_error(), status);
        return 1;
    }
    FILE* out = fopen(argv[2], "wb");
    int written = out && fwrite(copy.data, 1, copy.size, out) == copy.size;
    /* Buffered bytes may reach the file only at fclose, so its failure counts as a failed write. */
    if (out && fclose(out) != 0) written = 0;
    pixelvane_buffer_free(&copy);
    if (!written) {
        fprintf(stderr, "clean_file_c: cannot write %s\n", argv[2]);
        return 1;
    }
    fprintf(stderr, "libpixelvane %s: %zu bytes in\n", pixelvane_version(), size);
    return 0;
}
