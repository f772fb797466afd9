#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/common/isobmff/boxes.h"
#include "formats/format.h"

namespace pixelvane::video {

// The entries of a movie's user data and metadata boxes as the survey hands
// them to info: MetadataBlock::Kind::quicktime blocks, each the entry's name
// as key ("com.apple.quicktime.make", "\xA9xyz", "loci" ...) and its value as
// text (UTF-8 text as it is, numbers in decimal, a 3GPP location as an ISO
// 6709 text, other data as "(N bytes)"). A box that cannot be followed gives
// the entries read before it; nothing here throws.

// The items of a udta box's payload: QuickTime text items (a 16-bit size and
// language before each text), 3GPP items (a full box, a language, then the
// text), and the keys and items of a meta box it holds. XMP_ is left to the
// XMP block.
void add_user_data_entries(std::string_view payload, std::vector<MetadataBlock>& out);

// The items of a meta box's payload: its keys (mdta) and the ilst items they
// name, or the ilst items by their own types (iTunes).
void add_metadata_entries(std::string_view payload, std::vector<MetadataBlock>& out);

// The value of one data box of an ilst item as text, by its well-known type.
std::string data_value_text(std::string_view data_payload);

// A timed-metadata track as an entry: "Track 3" = "GPS track (gpmd)".
MetadataBlock track_entry(std::uint32_t id, std::string_view kind, isobmff::FourCC format);

}  // namespace pixelvane::video
