#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/common/isobmff/boxes.h"
#include "formats/common/kept_exif.h"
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

// The group that keeps an item, by its name as the entries give it: the
// date (\xA9day, com.apple.quicktime.creationdate, 3GPP date), the location
// (\xA9xyz, the ISO 6709 key and its accuracy keys, 3GPP loci), the
// camera's make and model (\xA9mak, \xA9mod and their keys), the copyright
// notice and the artist (\xA9cpy, \xA9ART, their keys, 3GPP cprt and auth).
// A key counts with or without its com.apple.quicktime. prefix. Nothing for
// any other item.
std::optional<KeepGroup> group_of_item(std::string_view name);

// A user data or metadata box's payload as the groups keep it, and whether
// that is not the payload itself.
struct KeptPayload {
    std::string payload;  // empty when no item is kept: the box goes
    bool changed = false;
};

// A udta box's payload holding only the items the groups keep, each as it
// is, and its meta boxes as kept_metadata keeps them; padding, XMP and what
// cannot be followed go.
KeptPayload kept_user_data(std::string_view payload, KeepGroups groups);

// A meta box's payload (either layout) holding its hdlr and only the items
// the groups keep: the keys they name, renumbered in their order, and the
// ilst items, each pointing at its key's new number, their data as it is.
// A meta box whose keys and items do not stand once each, keys first, keeps
// nothing.
KeptPayload kept_metadata(std::string_view payload, KeepGroups groups);

// A timed-metadata track as an entry: "Track 3" = "GPS track (gpmd)".
MetadataBlock track_entry(std::uint32_t id, std::string_view kind, isobmff::FourCC format);

}  // namespace pixelvane::video
