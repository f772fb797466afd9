#include "formats/video/movie_entries.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <iterator>

#include "base/byte_reader.h"
#include "base/format_error.h"
#include "base/text_escape.h"

namespace pixelvane::video {

namespace {

using isobmff::FourCC;
using isobmff::fourcc;

// The most entries one box hands over: far more than any camera writes.
constexpr std::size_t max_entries = 1000;

// A box inside a payload, as far as its size can be followed.
struct LooseBox {
    FourCC type = 0;
    std::string_view payload;
};

std::vector<LooseBox> loose_boxes(std::string_view bytes) {
    std::vector<LooseBox> out;
    std::size_t at = 0;
    while (bytes.size() - at >= 8 && out.size() < max_entries) {
        const std::uint32_t size = isobmff::be32(bytes, at);
        if (size < 8 || size > bytes.size() - at) break;
        out.push_back({isobmff::be32(bytes, at + 4), bytes.substr(at + 8, size - 8)});
        at += size;
    }
    return out;
}

// A box type as a name: the copyright sign of QuickTime's text items as
// UTF-8, anything else unprintable as '?'.
std::string type_name(FourCC type) {
    std::string name;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto c = std::uint8_t(type >> shift);
        if (c == 0xA9)
            name += "\xC2\xA9";
        else
            name += c >= 0x20 && c < 0x7F ? char(c) : '?';
    }
    return name;
}

// UTF-16 (big-endian) as UTF-8; a lone surrogate becomes U+FFFD.
std::string utf16_text(std::string_view bytes) {
    std::string out;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        char32_t c = char32_t(std::uint8_t(bytes[i]) << 8 | std::uint8_t(bytes[i + 1]));
        if (c >= 0xD800 && c <= 0xDBFF && i + 3 < bytes.size()) {
            const char32_t low = char32_t(std::uint8_t(bytes[i + 2]) << 8 | std::uint8_t(bytes[i + 3]));
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        append_utf8(out, c >= 0xD800 && c <= 0xDFFF ? char32_t(0xFFFD) : c);
    }
    return out;
}

std::string_view without_trailing_zeros(std::string_view text) {
    while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
    return text;
}

std::string size_text(std::size_t n) { return "(" + std::to_string(n) + " bytes)"; }

// Bytes that read as text (no control characters but line breaks and tabs,
// trailing zeros aside), else their size.
std::string text_or_size(std::string_view bytes) {
    const std::string_view text = without_trailing_zeros(bytes);
    if (text.empty()) return size_text(bytes.size());
    for (const char c : text)
        if (std::uint8_t(c) < 0x20 && c != '\n' && c != '\r' && c != '\t') return size_text(bytes.size());
    return std::string(text);
}

std::string signed_text(std::string_view v) {
    std::int64_t n = std::int8_t(v[0]);  // the sign from the first byte
    for (std::size_t i = 1; i < v.size(); ++i) n = n * 256 + std::uint8_t(v[i]);
    return std::to_string(n);
}

std::string unsigned_text(std::string_view v) {
    std::uint64_t n = 0;
    for (const char c : v) n = n << 8 | std::uint8_t(c);
    return std::to_string(n);
}

std::string float_text(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", v);
    return text;
}

bool is_integer_size(std::size_t n) { return n == 1 || n == 2 || n == 3 || n == 4 || n == 8; }

// Well-known data types of a metadata item's data box.
namespace data_type {
constexpr std::uint32_t utf8 = 1;
constexpr std::uint32_t utf16 = 2;
constexpr std::uint32_t utf8_sort = 4;
constexpr std::uint32_t utf16_sort = 5;
constexpr std::uint32_t signed_int = 21;
constexpr std::uint32_t unsigned_int = 22;
constexpr std::uint32_t float32 = 23;
constexpr std::uint32_t float64 = 24;
constexpr std::uint32_t int8 = 65;
constexpr std::uint32_t int16 = 66;
constexpr std::uint32_t int32 = 67;
constexpr std::uint32_t int64 = 74;
constexpr std::uint32_t uint8 = 75;
constexpr std::uint32_t uint16 = 76;
constexpr std::uint32_t uint32 = 77;
constexpr std::uint32_t uint64 = 78;
}  // namespace data_type

// The width a fixed-size integer type needs, or 0 for another type.
std::size_t integer_width(std::uint32_t type) {
    switch (type) {
        case data_type::int8:
        case data_type::uint8:
            return 1;
        case data_type::int16:
        case data_type::uint16:
            return 2;
        case data_type::int32:
        case data_type::uint32:
            return 4;
        case data_type::int64:
        case data_type::uint64:
            return 8;
        default:
            return 0;
    }
}

bool is_signed_type(std::uint32_t type) {
    return type == data_type::signed_int || type == data_type::int8 || type == data_type::int16 ||
           type == data_type::int32 || type == data_type::int64;
}

std::string typed_value_text(std::uint32_t type, std::string_view v) {
    switch (type) {
        case data_type::utf8:
        case data_type::utf8_sort:
            return std::string(without_trailing_zeros(v));
        case data_type::utf16:
        case data_type::utf16_sort:
            return utf16_text(v);
        case data_type::float32:
            if (v.size() == 4) return float_text(std::bit_cast<float>(std::uint32_t(isobmff::be32(v, 0))));
            break;
        case data_type::float64:
            if (v.size() == 8) return float_text(std::bit_cast<double>(isobmff::be64(v, 0)));
            break;
        default:
            break;
    }
    const std::size_t width = integer_width(type);
    const bool integer = type == data_type::signed_int || type == data_type::unsigned_int ? is_integer_size(v.size())
                                                                                          : width && v.size() == width;
    if (integer) return is_signed_type(type) ? signed_text(v) : unsigned_text(v);
    return size_text(v.size());
}

// A 16.16 fixed-point number of a 3GPP location.
double fixed_16_16(std::uint32_t v) { return double(std::int32_t(v)) / 65536.0; }

// A 3GPP string: UTF-8, or UTF-16 after a byte-order mark, up to a zero.
std::string gpp_string(ByteReader& r) {
    const std::string_view rest = r.rest();
    if (rest.starts_with("\xFE\xFF")) {
        std::size_t end = 2;
        while (end + 1 < rest.size() && (rest[end] != 0 || rest[end + 1] != 0)) end += 2;
        r.skip(std::min(end + 2, rest.size()));
        return utf16_text(rest.substr(2, end - 2));
    }
    const std::size_t end = std::min(rest.find('\0'), rest.size());
    r.skip(std::min(end + 1, rest.size()));
    return std::string(rest.substr(0, end));
}

std::string iso6709_text(double latitude, double longitude, double altitude) {
    char text[64];
    std::snprintf(text, sizeof text, "%+08.4f%+09.4f%+.3f/", latitude, longitude, altitude);
    return text;
}

void add_entry(std::vector<MetadataBlock>& out, std::string key, std::string value) {
    if (out.size() < max_entries * 4)
        out.push_back({.kind = MetadataBlock::Kind::quicktime, .key = std::move(key), .bytes = std::move(value)});
}

// 3GPP's loci: version and flags, language, name, role, longitude,
// latitude and altitude (16.16), body and notes.
void add_location(std::string_view payload, std::vector<MetadataBlock>& out) {
    ByteReader r(payload, "box 'loci'");
    r.skip(6);
    const std::string name = gpp_string(r);
    r.skip(1);
    const double longitude = fixed_16_16(r.be32());
    const double latitude = fixed_16_16(r.be32());
    const double altitude = fixed_16_16(r.be32());
    add_entry(out, "loci", iso6709_text(latitude, longitude, altitude));
    if (!name.empty()) add_entry(out, "loci name", name);
}

// 3GPP's text items: version and flags, language, then the text.
constexpr FourCC gpp_text_items[] = {fourcc("titl"), fourcc("dscp"), fourcc("cprt"), fourcc("perf"),
                                     fourcc("auth"), fourcc("gnre"), fourcc("albm")};

bool is_gpp_text_item(FourCC type) {
    return std::find(std::begin(gpp_text_items), std::end(gpp_text_items), type) != std::end(gpp_text_items);
}

// A QuickTime text item: text size (2), language (2), the text; the same
// again for each language. A size of 0 before more bytes (as some writers
// leave it) runs to the end. Items that do not read so are shown as data.
std::string international_text(std::string_view payload) {
    if (payload.size() < 4) return text_or_size(payload);
    const std::size_t size = std::size_t(std::uint8_t(payload[0]) << 8 | std::uint8_t(payload[1]));
    if (size == 0) return text_or_size(payload.substr(4));
    if (4 + size > payload.size()) return text_or_size(payload);
    return std::string(without_trailing_zeros(payload.substr(4, size)));
}

void add_user_data_item(const LooseBox& item, std::vector<MetadataBlock>& out) {
    const std::string name = type_name(item.type);
    // XMP goes to its own block; padding is no item.
    if (item.type == fourcc("XMP_") || item.type == isobmff::box::free || item.type == isobmff::box::skip) return;
    if (item.type == isobmff::box::meta) {
        add_metadata_entries(item.payload, out);
    } else if (item.type == fourcc("loci")) {
        add_location(item.payload, out);
    } else if (is_gpp_text_item(item.type) && item.payload.size() >= 6) {
        ByteReader r(item.payload.substr(6), "box '" + name + "'");
        add_entry(out, name, gpp_string(r));
    } else if (item.type == fourcc("yrrc") && item.payload.size() >= 6) {
        add_entry(out, name, unsigned_text(item.payload.substr(4, 2)));
    } else if ((item.type >> 24) == 0xA9) {
        add_entry(out, name, international_text(item.payload));
    } else {
        add_entry(out, name, text_or_size(item.payload));
    }
}

// One key of a keys box: its size (4), namespace (4) and name.
struct KeyEntry {
    std::string_view space;
    std::string_view name;
};

// The keys of a keys box: version and flags, count, then the keys.
// A damaged box gives the keys read before the damage.
std::vector<KeyEntry> key_entries(std::string_view payload) {
    std::vector<KeyEntry> entries;
    try {
        ByteReader r(payload, "box 'keys'");
        r.skip(4);
        const std::uint32_t count = r.be32();
        for (std::uint32_t i = 0; i < count && entries.size() < max_entries; ++i) {
            const std::uint32_t size = r.be32();
            if (size < 8) break;
            const std::string_view space = r.take(4);
            entries.push_back({space, r.take(size - 8)});
        }
    } catch (const format_error&) {
        // The keys read so far still name their items.
    }
    return entries;
}

std::vector<std::string> key_names(const std::vector<KeyEntry>& entries) {
    std::vector<std::string> names;
    for (const KeyEntry& e : entries) names.emplace_back(e.name);
    return names;
}

// An ilst item's name: the key it names by its 1-based index, an iTunes
// freeform item's own name, or its type.
std::string item_name(const LooseBox& item, const std::vector<std::string>& keys) {
    if (!keys.empty()) {
        if (item.type >= 1 && item.type <= keys.size()) return keys[item.type - 1];
        return "key " + std::to_string(item.type);
    }
    if (item.type == fourcc("----"))
        for (const LooseBox& part : loose_boxes(item.payload))
            if (part.type == fourcc("name") && part.payload.size() >= 4) return std::string(part.payload.substr(4));
    return type_name(item.type);
}

}  // namespace

std::string data_value_text(std::string_view data_payload) {
    if (data_payload.size() < 8) return size_text(data_payload.size());
    const std::uint32_t type = isobmff::be32(data_payload, 0) & 0xFFFFFF;
    return typed_value_text(type, data_payload.substr(8));
}

void add_user_data_entries(std::string_view payload, std::vector<MetadataBlock>& out) {
    for (const LooseBox& item : loose_boxes(payload)) {
        try {
            add_user_data_item(item, out);
        } catch (const format_error&) {
            add_entry(out, type_name(item.type), size_text(item.payload.size()));
        }
    }
}

void add_metadata_entries(std::string_view payload, std::vector<MetadataBlock>& out) {
    // A QuickTime meta box holds its boxes at once; an MP4 one is a FullBox,
    // its version and flags (0) first, where a box would start with its size.
    if (payload.size() >= 4 && isobmff::be32(payload, 0) == 0) payload.remove_prefix(4);
    std::vector<std::string> keys;
    for (const LooseBox& b : loose_boxes(payload)) {
        if (b.type == fourcc("keys")) keys = key_names(key_entries(b.payload));
        if (b.type != fourcc("ilst")) continue;
        for (const LooseBox& item : loose_boxes(b.payload)) {
            const std::string name = item_name(item, keys);
            for (const LooseBox& data : loose_boxes(item.payload)) {
                if (data.type != fourcc("data")) continue;
                add_entry(out, name, data_value_text(data.payload));
                break;
            }
        }
    }
}

namespace {

struct KeptItem {
    std::string_view name;
    KeepGroup group;
};

// QuickTime's own keys start so; the same names stand bare in the keys of
// other writers.
constexpr std::string_view quicktime_key_prefix = "com.apple.quicktime.";

// The items kept, QuickTime's keys without their prefix. 3GPP's location,
// copyright, author and date, and the bare location key some writers give
// the ISO 6709 text, are the same data as the QuickTime ones.
// clang-format off
constexpr KeptItem kept_items[] = {
    {"\xC2\xA9" "day", KeepGroup::date},
    {"creationdate", KeepGroup::date},
    {"date", KeepGroup::date},
    {"\xC2\xA9" "xyz", KeepGroup::location},
    {"location.ISO6709", KeepGroup::location},
    {"location.accuracy.horizontal", KeepGroup::location},
    {"location.accuracy.vertical", KeepGroup::location},
    {"location", KeepGroup::location},
    {"loci", KeepGroup::location},
    {"loci name", KeepGroup::location},
    {"\xC2\xA9" "mak", KeepGroup::camera},
    {"\xC2\xA9" "mod", KeepGroup::camera},
    {"make", KeepGroup::camera},
    {"model", KeepGroup::camera},
    {"\xC2\xA9" "cpy", KeepGroup::copyright},
    {"\xC2\xA9" "ART", KeepGroup::copyright},
    {"copyright", KeepGroup::copyright},
    {"artist", KeepGroup::copyright},
    {"cprt", KeepGroup::copyright},
    {"auth", KeepGroup::copyright},
};
// clang-format on

bool kept_by(KeepGroups groups, std::string_view name) {
    const std::optional<KeepGroup> g = group_of_item(name);
    return g && keeps(groups, *g);
}

bool has_data_box(const LooseBox& item) {
    const std::vector<LooseBox> parts = loose_boxes(item.payload);
    return std::any_of(parts.begin(), parts.end(), [](const LooseBox& p) { return p.type == fourcc("data"); });
}

std::string loose_box_bytes(FourCC type, std::string_view payload) { return isobmff::make_box(type, payload); }

// The version and flags of an MP4 meta box, before its boxes (a QuickTime
// one starts with a box's size, never 0); empty for a QuickTime one.
std::string_view full_box_prefix(std::string_view payload) {
    return payload.size() >= 4 && isobmff::be32(payload, 0) == 0 ? payload.substr(0, 4) : std::string_view();
}

// The boxes of a meta box that hold its items, each once, keys before ilst.
struct MetadataParts {
    std::optional<LooseBox> handler;
    std::optional<LooseBox> keys;
    std::optional<LooseBox> items;
    bool in_order = true;
};

MetadataParts metadata_parts(std::string_view body) {
    MetadataParts parts;
    for (const LooseBox& b : loose_boxes(body)) {
        if (b.type == isobmff::box::hdlr) {
            if (!parts.handler) parts.handler = b;
        } else if (b.type == fourcc("keys")) {
            parts.in_order = parts.in_order && !parts.keys && !parts.items;
            parts.keys = b;
        } else if (b.type == fourcc("ilst")) {
            parts.in_order = parts.in_order && !parts.items;
            parts.items = b;
        }
    }
    return parts;
}

}  // namespace

std::optional<KeepGroup> group_of_item(std::string_view name) {
    if (name.starts_with(quicktime_key_prefix)) name.remove_prefix(quicktime_key_prefix.size());
    for (const KeptItem& k : kept_items)
        if (k.name == name) return k.group;
    return std::nullopt;
}

KeptPayload kept_metadata(std::string_view payload, KeepGroups groups) {
    const std::string_view prefix = full_box_prefix(payload);
    const MetadataParts parts = metadata_parts(payload.substr(prefix.size()));
    if (!parts.in_order || !parts.items) return {.payload = {}, .changed = true};
    const std::vector<KeyEntry> keys = parts.keys ? key_entries(parts.keys->payload) : std::vector<KeyEntry>{};
    const std::vector<std::string> names = key_names(keys);
    // The items kept, and for each key the number it is given (0: it goes).
    std::vector<LooseBox> kept;
    std::vector<std::uint32_t> number(keys.size(), 0);
    for (const LooseBox& item : loose_boxes(parts.items->payload)) {
        if (!has_data_box(item) || !kept_by(groups, item_name(item, names))) continue;
        kept.push_back(item);
        if (!names.empty()) number[item.type - 1] = 1;
    }
    if (kept.empty()) return {.payload = {}, .changed = true};
    std::string key_list;
    std::uint32_t count = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (number[i] == 0) continue;
        number[i] = ++count;
        isobmff::put_u32(key_list, std::uint32_t(8 + keys[i].name.size()));
        key_list.append(keys[i].space).append(keys[i].name);
    }
    std::string items;
    for (const LooseBox& item : kept)
        items += loose_box_bytes(names.empty() ? item.type : number[item.type - 1], item.payload);
    std::string out(prefix);
    if (parts.handler) out += loose_box_bytes(isobmff::box::hdlr, parts.handler->payload);
    if (count > 0) {
        std::string keys_payload(parts.keys->payload.substr(0, 4));
        isobmff::put_u32(keys_payload, count);
        out += loose_box_bytes(fourcc("keys"), keys_payload + key_list);
    }
    out += loose_box_bytes(fourcc("ilst"), items);
    return {.payload = out, .changed = out != payload};
}

KeptPayload kept_user_data(std::string_view payload, KeepGroups groups) {
    std::string out;
    for (const LooseBox& item : loose_boxes(payload)) {
        if (item.type == isobmff::box::meta) {
            const KeptPayload meta = kept_metadata(item.payload, groups);
            if (!meta.payload.empty()) out += loose_box_bytes(item.type, meta.payload);
        } else if (kept_by(groups, type_name(item.type))) {
            out += loose_box_bytes(item.type, item.payload);
        }
    }
    return {.payload = out, .changed = out != payload};
}

MetadataBlock track_entry(std::uint32_t id, std::string_view kind, isobmff::FourCC format) {
    return {.kind = MetadataBlock::Kind::quicktime,
            .key = "Track " + std::to_string(id),
            .bytes = std::string(kind) + " (" + isobmff::fourcc_text(format) + ")"};
}

}  // namespace pixelvane::video
