/* The mark of libpixelvane's public symbols: the library is built with
 * every other symbol hidden. */
#ifndef PIXELVANE_EXPORT_H
#define PIXELVANE_EXPORT_H

#if defined(__GNUC__) || defined(__clang__)
#define PIXELVANE_API __attribute__((visibility("default")))
#else
#define PIXELVANE_API
#endif

#endif
