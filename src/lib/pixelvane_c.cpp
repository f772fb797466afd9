/*
 * Puts a C interface over the C++ cleaning library. pixelvane_clean turns the caller's bytes into
 * a cleaned copy on the malloc heap, and pixelvane_buffer_free gives that copy back. Library
 * errors and standard exceptions become a return code plus a text kept per thread, which
 * pixelvane_last_error reads.
 */
#include "pixelvane/pixelvane_c.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "pixelvane/pixelvane.h"

namespace {

// The pointer pixelvane_last_error returns leads into this string, so the next pixelvane_clean on
// the same thread can make it stale.
thread_local std::string last_error;

int code_of(pixelvane::lib::ErrorKind kind) {
    using enum pixelvane::lib::ErrorKind;
    switch (kind) {
        case unknown_format:
            return PIXELVANE_UNKNOWN_FORMAT;
        case damaged:
            return PIXELVANE_DAMAGED;
        case io:
            return PIXELVANE_IO_ERROR;
        case usage:
            break;
    }
    // Reached by usage and by any kind the switch does not list.
    return PIXELVANE_USAGE_ERROR;
}

// Copies the reason, since the text of an exception dies with its catch block.
int failed(int code, const char* reason) {
    last_error = reason;
    return code;
}

}  // namespace

extern "C" {

// Overwrites out without freeing what it held, so release a filled buffer before passing it again.
// A failure after the first test leaves it empty.
int pixelvane_clean(const uint8_t* data, size_t size, const pixelvane_options* options, pixelvane_buffer* out) {
    last_error.clear();
    if (!out) return failed(PIXELVANE_USAGE_ERROR, "no buffer for the copy");
    *out = {};
    // A null pointer with size 0 passes as empty input.
    if (!data && size > 0) return failed(PIXELVANE_USAGE_ERROR, "no bytes to clean");
    try {
        const std::string copy = pixelvane::lib::clean(std::string_view(reinterpret_cast<const char*>(data), size),
                                                       {.keep = options ? options->keep : 0});
        // malloc, so that a caller of any language can also free it with free().
        auto* bytes = static_cast<uint8_t*>(std::malloc(copy.empty() ? 1 : copy.size()));
        // An empty copy still asks for one byte: malloc(0) may return null, which would be taken
        // here for lack of memory.
        if (!bytes) return failed(PIXELVANE_IO_ERROR, "out of memory");
        std::memcpy(bytes, copy.data(), copy.size());
        *out = {bytes, copy.size()};
        return PIXELVANE_OK;
    } catch (const pixelvane::lib::Error& e) {
        return failed(code_of(e.kind()), e.what());
    } catch (const std::exception& e) {
        return failed(PIXELVANE_IO_ERROR, e.what());
    }
}

// Emptying the buffer lets a second call on it do nothing, as free ignores null.
void pixelvane_buffer_free(pixelvane_buffer* buffer) {
    if (!buffer) return;
    std::free(buffer->data);
    *buffer = {};
}

const char* pixelvane_last_error(void) { return last_error.c_str(); }

const char* pixelvane_version(void) { return pixelvane::lib::version(); }
}
