// Feeds arbitrary bytes through the PNG row in memory: the survey with its
// blocks, the clean into memory, the check of the copy, and a second clean
// of the copy. A copy that fails its own check, or that a second clean would
// change, stops the run; format_error is the answer to malformed input.
//
// Mutated bytes seldom keep their chunks' CRCs, and the clean refuses a kept
// chunk with a bad one; so each input also runs with every CRC it can reach
// set right, which lets the fuzzer into the cleaner proper.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/byte_source.h"
#include "base/format_error.h"
#include "formats/png/png_chunks.h"
#include "formats/png/png_format.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

std::uint32_t read_be32(std::string_view v, std::size_t at) {
    return std::uint32_t(std::uint8_t(v[at])) << 24 | std::uint32_t(std::uint8_t(v[at + 1])) << 16 |
           std::uint32_t(std::uint8_t(v[at + 2])) << 8 | std::uint32_t(std::uint8_t(v[at + 3]));
}

// The input with the CRC of each chunk that fits set right, from the
// signature's end on, until a length runs past the end.
std::string with_crcs_set(std::string_view input) {
    std::string out(input.substr(0, pixelvane::png::signature.size()));
    std::size_t pos = out.size();
    constexpr std::size_t framing = 12;  // length, type, CRC
    while (pos + framing <= input.size()) {
        const std::size_t length = read_be32(input, pos);
        if (length > input.size() - pos - framing) break;
        out += pixelvane::png::make_chunk(input.substr(pos + 4, 4), input.substr(pos + 8, length));
        pos += framing + length;
    }
    out += input.substr(pos);
    return out;
}

void run(std::string_view input) {
    const pixelvane::FormatRow& row = pixelvane::png_format();
    pixelvane::MemoryBytes src(input);
    try {
        row.survey(src, true);
    } catch (const pixelvane::format_error&) {
        // The clean below refuses the same structure.
    }
    pixelvane::StringSink sink(src);
    pixelvane::CleanResult result;
    try {
        result = row.clean(src, sink, {});
    } catch (const pixelvane::format_error&) {
        return;  // refused: nothing is written
    }
    if (!result.changed) {
        check(sink.out.empty());
        return;
    }
    // From here on a format_error escapes and is a finding: the copy must
    // verify, hold nothing to drop, and be left alone by a second clean.
    pixelvane::MemoryBytes written(sink.out);
    row.verify(src, written, {});
    const pixelvane::FormatSurvey before = row.survey(src, false);
    const pixelvane::FormatSurvey after = row.survey(written, false);
    check(after.kinds.empty());
    check(after.orientation == (before.orientation >= 2 ? before.orientation : 0));
    pixelvane::CountingSink again;
    check(!row.clean(written, again, {}).changed);
    check(again.size == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    run(input);
    const std::string repaired = with_crcs_set(input);
    if (repaired != input) run(repaired);
    return 0;
}
