/*
 * Builds APP13 data from the inside out by joining strings: datasets go into a resource block,
 * blocks follow the signature in a payload, and the payload gets its length and, for a JPEG file,
 * its marker.
 */
#include "iptc_builder.h"

#include "byte_builder.h"

namespace pixelvane::test::iptc {

namespace {

std::string be32(std::uint32_t v) {
    return {char((v >> 24) & 0xFF), char((v >> 16) & 0xFF), char((v >> 8) & 0xFF), char(v & 0xFF)};
}

// The explicit length keeps the final zero byte, which a plain C string would lose.
const std::string signature("Photoshop 3.0\0", 14);

}  // namespace

std::string dataset(int record, int number, const std::string& value) {
    return dataset_declaring(record, number, unsigned(value.size()), value);
}

std::string dataset_declaring(int record, int number, unsigned declared_length, const std::string& value) {
    return std::string{char(0x1C), char(record), char(number)} + be16(declared_length) + value;
}

std::string resource(std::uint16_t id, const std::string& data) {
    // The size field counts the data without its padding: 5 bytes of data are declared as 5 but
    // take up 6.
    std::string block = "8BIM" + be16(id) + std::string(2, '\0') + be32(std::uint32_t(data.size())) + data;
    if (data.size() % 2 != 0) block += '\0';
    return block;
}

std::string iptc_resource(const std::string& datasets) { return resource(0x0404, datasets); }

std::string photoshop_payload(const std::vector<std::string>& resources) {
    std::string payload = signature;
    for (const std::string& r : resources) payload += r;
    return payload;
}

// The length counts its own two bytes: a 14-byte payload gives 16, written 00 10.
std::string segment_content(const std::string& payload) { return be16(unsigned(payload.size() + 2)) + payload; }

std::string app13_content(const std::string& datasets) {
    return segment_content(photoshop_payload({iptc_resource(datasets)}));
}

std::string app13_segment(const std::string& datasets) {
    return segment(0xED, photoshop_payload({iptc_resource(datasets)}));
}

}  // namespace pixelvane::test::iptc
