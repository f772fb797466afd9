// The bodies of the fuzz targets, one function per target, shared by the
// libFuzzer programs (fuzz/*_fuzzer.cpp) and the test that replays the
// inputs kept in tests/data/fuzz/<target>/. Each takes one input and
// returns 0; a broken promise about what was written throws FuzzCheckFailed,
// which a fuzzer reports as a crash and the replay test as a failure. Other
// exceptions that escape (format_error about a copy of our own making) are
// findings too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace pixelvane {

// A check of a fuzz target did not hold: the message names it.
class FuzzCheckFailed : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// Throws FuzzCheckFailed with the text when the condition is false.
void fuzz_check(bool condition, const char* what);

// The work budget of the Exif decode while fuzzing: a crafted block may
// have the decode copy and format up to the whole default budget, seconds
// under the sanitizers, so the fuzzer sets this smaller one.
inline constexpr std::int64_t fuzz_exif_decode_budget = 256 << 10;

int fuzz_segment_scan(const std::uint8_t* data, std::size_t size);
int fuzz_exif_decode(const std::uint8_t* data, std::size_t size);
int fuzz_iptc_parse(const std::uint8_t* data, std::size_t size);
int fuzz_full_strip(const std::uint8_t* data, std::size_t size);
int fuzz_xmp_read(const std::uint8_t* data, std::size_t size);
int fuzz_png_clean(const std::uint8_t* data, std::size_t size);
int fuzz_webp_clean(const std::uint8_t* data, std::size_t size);
int fuzz_jxl_clean(const std::uint8_t* data, std::size_t size);
int fuzz_heif_clean(const std::uint8_t* data, std::size_t size);
int fuzz_tiff_clean(const std::uint8_t* data, std::size_t size);
int fuzz_registry_clean(const std::uint8_t* data, std::size_t size);
int fuzz_video_clean(const std::uint8_t* data, std::size_t size);
int fuzz_keep_clean(const std::uint8_t* data, std::size_t size);

}  // namespace pixelvane
