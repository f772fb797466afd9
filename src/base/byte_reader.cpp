/*
 * Turns raw bytes into integers and views through one gate, need(), which checks the bound, moves
 * the cursor and hands back the bytes. The integer readers fold those bytes into 64 bits and
 * narrow the result to their own width.
 */
#include "base/byte_reader.h"

#include "base/format_error.h"

namespace pixelvane {

// The cursor moves only after the check, so a read that throws leaves position() as it was.
// Comparing n with remaining() avoids a sum that a huge n could overflow.
std::string_view ByteReader::need(std::size_t n, const char* read) {
    if (n > remaining())
        fail_format(what_ + ": " + read + " at " + std::to_string(base_ + at_) + " needs " + std::to_string(n) +
                    " bytes, " + std::to_string(remaining()) + " left");
    const std::string_view got = bytes_.substr(at_, n);
    at_ += n;
    return got;
}

std::uint64_t ByteReader::big_endian(std::size_t n, const char* read) {
    std::uint64_t v = 0;
    for (const char c : need(n, read)) v = v << 8 | std::uint8_t(c);
    return v;
}

std::uint64_t ByteReader::little_endian(std::size_t n, const char* read) {
    const std::string_view got = need(n, read);
    std::uint64_t v = 0;
    // Starts at the last byte, the most significant: 34 12 gives 0x12 first, then 0x1234.
    for (std::size_t i = n; i-- > 0;) v = v << 8 | std::uint8_t(got[i]);
    return v;
}

std::uint8_t ByteReader::u8() { return std::uint8_t(big_endian(1, "u8")); }
std::uint16_t ByteReader::be16() { return std::uint16_t(big_endian(2, "be16")); }
std::uint32_t ByteReader::be24() { return std::uint32_t(big_endian(3, "be24")); }
std::uint32_t ByteReader::be32() { return std::uint32_t(big_endian(4, "be32")); }
std::uint64_t ByteReader::be64() { return big_endian(8, "be64"); }
std::uint16_t ByteReader::le16() { return std::uint16_t(little_endian(2, "le16")); }
std::uint32_t ByteReader::le32() { return std::uint32_t(little_endian(4, "le32")); }
std::uint64_t ByteReader::le64() { return little_endian(8, "le64"); }

std::string_view ByteReader::take(std::size_t n) { return need(n, "take"); }

ByteReader ByteReader::sub(std::size_t n, std::string what) {
    // Taken before need() moves at_; afterwards it would be n too high.
    const std::size_t start = base_ + at_;
    return ByteReader(need(n, "sub"), std::move(what), start);
}

}  // namespace pixelvane
