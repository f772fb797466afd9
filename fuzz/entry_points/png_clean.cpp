// Arbitrary bytes through the PNG row in memory: the survey with its blocks,
// the clean into memory, the check of the copy, and a second clean of the
// copy. A copy that fails its own check, or that a second clean would
// change, is a finding; format_error is the answer to malformed input.
//
// Mutated bytes seldom keep their chunks' CRCs, and the clean refuses a kept
// chunk with a bad one; so each input also runs with every CRC it can reach
// set right, which lets the fuzzer into the cleaner proper.
#include <string>
#include <string_view>

#include "base/byte_source.h"
#include "base/format_error.h"
#include "formats/png/png_chunks.h"
#include "formats/png/png_format.h"
#include "fuzz_entry_points.h"

namespace pixelvane {
namespace {

std::uint32_t read_be32(std::string_view v, std::size_t at) {
    return std::uint32_t(std::uint8_t(v[at])) << 24 | std::uint32_t(std::uint8_t(v[at + 1])) << 16 |
           std::uint32_t(std::uint8_t(v[at + 2])) << 8 | std::uint32_t(std::uint8_t(v[at + 3]));
}

// The input with the CRC of each chunk that fits set right, from the
// signature's end on, until a length runs past the end.
std::string with_crcs_set(std::string_view input) {
    std::string out(input.substr(0, png::signature.size()));
    std::size_t pos = out.size();
    constexpr std::size_t framing = 12;  // length, type, CRC
    while (pos + framing <= input.size()) {
        const std::size_t length = read_be32(input, pos);
        if (length > input.size() - pos - framing) break;
        out += png::make_chunk(input.substr(pos + 4, 4), input.substr(pos + 8, length));
        pos += framing + length;
    }
    out += input.substr(pos);
    return out;
}

void run(std::string_view input) {
    const FormatRow& row = png_format();
    MemoryBytes src(input);
    try {
        row.survey(src, true);
    } catch (const format_error&) {
        // The clean below refuses the same structure.
    }
    StringSink sink(src);
    CleanResult result;
    try {
        result = row.clean(src, sink, {});
    } catch (const format_error&) {
        return;  // refused: nothing is written
    }
    if (!result.changed) {
        fuzz_check(sink.out.empty(), "an unchanged clean wrote bytes");
        return;
    }
    // From here on a format_error escapes and is a finding: the copy must
    // verify, hold nothing to drop, and be left alone by a second clean.
    MemoryBytes written(sink.out);
    row.verify(src, written, {});
    const FormatSurvey before = row.survey(src, false);
    const FormatSurvey after = row.survey(written, false);
    fuzz_check(after.kinds.empty(), "the copy still holds metadata");
    fuzz_check(after.orientation == (before.orientation >= 2 ? before.orientation : 0), "the orientation changed");
    CountingSink again;
    fuzz_check(!row.clean(written, again, {}).changed, "a second clean changes the copy");
    fuzz_check(again.size == 0, "a second clean wrote bytes");
}

}  // namespace

int fuzz_png_clean(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    run(input);
    const std::string repaired = with_crcs_set(input);
    if (repaired != input) run(repaired);
    return 0;
}

}  // namespace pixelvane
