#pragma once

#include <cstdint>
#include <string>

namespace pixelvane {

// Turns a value text into the text to show instead.
using TagFormatter = std::string (*)(const std::string& value_text);

// One tag: a row of a tag table, or a decoded value (a copy of its row with
// the value filled in). Plain value type: copies are independent. Every
// member has a default, so a table row names only the fields it sets.
struct TTagEntry {
    std::int32_t origin = 0;          // 1 for maker-note tags and tags added by name
    std::uint16_t value_type = 0;     // TIFF type code 1..12; 0 in table rows
    std::uint16_t record_number = 0;  // IPTC record (2 or 8); 0 elsewhere
    std::uint16_t tag_number = 0;     // 0 means "no tag"
    std::string tag_name{};
    std::string caption{};
    std::string code_list{};  // "code:meaning" pairs separated by ','
    std::string value_text{};
    std::string raw_bytes{};          // value bytes as stored, in the block's byte order
    std::int32_t value_position = 0;  // 1-based position in the decoder's block; 0 when none
    std::string format_pattern{};     // printf-style pattern, empty when none
    std::int32_t byte_count = 0;
    TagFormatter formatter = nullptr;
};

}  // namespace pixelvane
