#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Byte builders for APP13 segments: IPTC datasets, Photoshop image resource
// blocks and the segment around them.
namespace pixelvane::test::iptc {

// An IPTC dataset: 0x1C, record, dataset number, big-endian length, value.
std::string dataset(int record, int number, const std::string& value);

// A dataset whose length field says `declared_length`, whatever `value` holds.
std::string dataset_declaring(int record, int number, unsigned declared_length, const std::string& value);

// A Photoshop image resource block: "8BIM", resource id, an empty name padded
// to two bytes, big-endian 32-bit size, the data padded to an even length.
std::string resource(std::uint16_t id, const std::string& data);

// Resource 0x0404, the one that carries IPTC datasets.
std::string iptc_resource(const std::string& datasets);

// The APP13 payload: "Photoshop 3.0" 00, then the resource blocks.
std::string photoshop_payload(const std::vector<std::string>& resources);

// An APP13 segment's content as the container keeps it: the two big-endian
// length bytes (payload size + 2), then the payload.
std::string segment_content(const std::string& payload);

// The usual case: one 0x0404 resource holding `datasets`, as segment content.
std::string app13_content(const std::string& datasets);

// The whole APP13 marker segment (FF ED, length, payload), for JPEG files.
std::string app13_segment(const std::string& datasets);

}  // namespace pixelvane::test::iptc
