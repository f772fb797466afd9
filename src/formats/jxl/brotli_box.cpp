/*
 * Inflates a Brotli stream held in a byte range of a source, handing libbrotlidec one piece of
 * input at a time and gathering the output in a string. Without PIXELVANE_HAVE_BROTLI the same
 * functions exist but report that they cannot inflate, so callers need no conditional code.
 */
#include "formats/jxl/brotli_box.h"

#include <algorithm>
#include <memory>

#ifdef PIXELVANE_HAVE_BROTLI
#include <brotli/decode.h>
#endif

namespace pixelvane::jxl {

#ifdef PIXELVANE_HAVE_BROTLI

namespace {

// The decoder writes its output through a buffer of this size.
constexpr std::size_t output_piece = std::size_t(1) << 16;

}  // namespace

bool can_inflate_brotli() { return true; }

std::optional<std::string> inflate_brotli(ByteSource& src, std::int64_t from, std::int64_t to, std::size_t limit) {
    const std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
    if (!state) return std::nullopt;
    std::string out;
    std::string buffer(output_piece, '\0');
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
        if (from >= to) return std::nullopt;  // the stream is cut short
        std::string_view piece =
            src.bytes_at(from, std::size_t(std::min<std::int64_t>(to - from, ByteSource::max_piece)));
        // Cuts the piece at the end of the range, so the decoder sees no byte from `to` on.
        piece = piece.substr(0, std::size_t(std::min<std::int64_t>(std::int64_t(piece.size()), to - from)));
        if (piece.empty()) return std::nullopt;
        std::size_t available_in = piece.size();
        const auto* next_in = reinterpret_cast<const std::uint8_t*>(piece.data());
        // Calls the decoder until it has handed over its pending output. src is not read in
        // between, since next_in points into the piece.
        do {
            std::size_t available_out = buffer.size();
            auto* next_out = reinterpret_cast<std::uint8_t*>(buffer.data());
            result =
                BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
            const std::size_t produced = buffer.size() - available_out;
            // Tested before appending, so out never grows past limit, however strongly the stream
            // is compressed.
            if (out.size() + produced > limit) return std::nullopt;
            out.append(buffer.data(), produced);
        } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
        // Moves on only by what the decoder consumed; bytes it left over are read again with the
        // next piece.
        from += std::int64_t(piece.size() - available_in);
    }
    if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return out;
}

#else

bool can_inflate_brotli() { return false; }

std::optional<std::string> inflate_brotli(ByteSource&, std::int64_t, std::int64_t, std::size_t) { return std::nullopt; }

#endif

}  // namespace pixelvane::jxl
