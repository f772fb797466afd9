/*
 * Reads one file and gathers what its metadata tells about where, when, by whom and with what it
 * was made. read_file finds the format, runs its survey and passes each metadata block to the
 * reader for its kind; the readers add Clue records to one shared Clues collector, and
 * Clues::findings turns them into one line per category and a list of tags. Formats with a classic
 * reader go through it first, so that their Exif and IPTC are not read twice. Steps that compare
 * clues, such as dropping the XMP device, have to run after the readers whose clues they compare.
 */
#include "metadata/reveal/findings.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <set>

#include "base/byte_reader.h"
#include "base/byte_source.h"
#include "base/format_error.h"
#include "base/posix_io.h"
#include "base/text_escape.h"
#include "formats/common/isobmff/boxes.h"
#include "formats/format.h"
#include "formats/jpeg/gain_map_jpeg.h"
#include "formats/registry.h"
#include "metadata/exif/exif_block.h"
#include "metadata/img_data.h"
#include "metadata/iptc/iptc_data.h"
#include "metadata/reveal/thumbnail_check.h"
#include "metadata/xmp/xmp_packet.h"

namespace pixelvane {

namespace {

using Category = FindingCategory;

// The longest free text quoted in a finding, in characters.
constexpr std::size_t max_quoted = 60;
// The largest movie box searched for a recorded place.
constexpr std::int64_t max_movie_search = std::int64_t(16) << 20;

// One thing found: the part of its category's line it adds, where it was
// found, and the tag it counts under.
struct Clue {
    // Decides which line the part joins. The tag does not settle it: owner is used under both
    // device and people.
    Category category;
    // A view and not a copy, so its text must outlive the Clues; the readers pass string literals.
    std::string_view tag;
    // May be empty: the clue then still counts for its tag and can add its source, but gives no
    // text.
    std::string part;
    std::string source;
};

// Collects the clues of one file in the order the readers add them, which is also the order of the
// parts within a line. Repeated clues may be added freely; they are merged only when findings()
// builds the lines.
class Clues {
public:
    void add(Category category, std::string_view tag, std::string part, std::string source) {
        clues_.push_back({category, tag, std::move(part), std::move(source)});
    }
    bool has(std::string_view tag) const {
        return std::any_of(clues_.begin(), clues_.end(), [&](const Clue& c) { return c.tag == tag; });
    }
    // Asks by category, which is wider than a tag: an owner name set in the camera makes this true
    // for the device category while the device tag is still absent.
    bool has(Category category) const {
        return std::any_of(clues_.begin(), clues_.end(), [&](const Clue& c) { return c.category == category; });
    }
    // Leaves out what a source added under a tag.
    void remove(std::string_view tag, std::string_view source) {
        // Both have to match, so the same tag from another source stays.
        std::erase_if(clues_, [&](const Clue& c) { return c.tag == tag && c.source == source; });
    }
    bool has(std::string_view tag, std::string_view source) const {
        return std::any_of(clues_.begin(), clues_.end(),
                           [&](const Clue& c) { return c.tag == tag && c.source == source; });
    }
    FileFindings findings() const;

private:
    std::vector<Clue> clues_;
};

// Keeps the first of equal items, in order of arrival. Empty items are dropped, which findings()
// relies on for clues without a part or without a source.
void add_once(std::vector<std::string>& list, const std::string& item) {
    if (!item.empty() && std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (const std::string& item : items) {
        if (!out.empty()) out += separator;
        out += item;
    }
    return out;
}

// Builds the lines category by category, then the tags. The tags come from the clues and not from
// the lines, so a clue with an empty part still counts.
FileFindings Clues::findings() const {
    FileFindings result;
    // Runs over the enum by value, so text has to stay its last enumerator; a category placed
    // after it would never get a line.
    for (int c = 0; c <= int(Category::text); ++c) {
        Finding f{.category = Category(c)};
        std::vector<std::string> parts;
        for (const Clue& clue : clues_) {
            if (clue.category != f.category) continue;
            add_once(parts, clue.part);
            add_once(f.sources, clue.source);
        }
        // A category with sources but no text makes no line.
        if (parts.empty()) continue;
        // A part that another part of the line starts with says less: "2024-05-01 18:03:11" beside
        // "2024-05-01 18:03:11 +02:00".
        std::vector<std::string> kept;
        // Only a strictly longer part can push another out. Equal parts were merged by add_once,
        // so two parts cannot remove each other.
        for (const std::string& p : parts)
            if (std::none_of(parts.begin(), parts.end(),
                             [&](const std::string& q) { return q.size() > p.size() && q.starts_with(p); }))
                kept.push_back(p);
        f.text = joined(kept, "; ");
        result.findings.push_back(std::move(f));
    }
    // Both the order and the choice of tags follow reveal_tag_order: a tag missing from that list
    // is not reported, however many clues carry it.
    for (std::string_view tag : reveal_tag_order)
        if (has(tag)) result.tags.emplace_back(tag);
    return result;
}

// ---- texts ----

std::string trimmed(std::string_view text) {
    // The explicit length 5 keeps the zero byte in the set. Without it the literal would end
    // before the zero, and the zero padding of Exif texts would stay.
    const std::size_t first = text.find_first_not_of(std::string_view(" \t\r\n\0", 5));
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(std::string_view(" \t\r\n\0", 5));
    return std::string(text.substr(first, last - first + 1));
}

// A text of the file as a finding shows it: escaped, cut to max_quoted
// characters (an escape counting as one).
std::string shown_text(std::string_view bytes) {
    const std::string escaped = escaped_utf8(trimmed(bytes));
    // Here i counts bytes and count counts characters, so the cut does not land inside a UTF-8
    // sequence or an escape.
    std::size_t i = 0;
    std::size_t count = 0;
    for (; i < escaped.size() && count < max_quoted; ++count) {
        const auto b = std::uint8_t(escaped[i]);
        // A backslash starts an escape, which is stepped over whole: four bytes when an x follows
        // it, two otherwise. Bytes below 0x80 are one character each, and a higher lead byte gives
        // the length of its sequence, so 0xC3 moves on by two.
        if (b == '\\')
            i += i + 1 < escaped.size() && escaped[i + 1] == 'x' ? 4 : 2;
        else
            i += b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    }
    // A text of exactly 60 characters stays whole. The dots appear only when something was cut,
    // and come on top of the 60.
    return i < escaped.size() ? escaped.substr(0, i) + "..." : escaped;
}

std::string quoted(std::string_view label, std::string_view bytes) {
    return std::string(label) + " \"" + shown_text(bytes) + "\"";
}

// UCS-2 little-endian text (Windows' XP tags) as UTF-8, to the first zero.
std::string ucs2_le_text(std::string_view bytes) {
    std::string out;
    // Stops before a lone last byte, which cannot form a unit.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto unit = char32_t(std::uint8_t(bytes[i]) | (std::uint8_t(bytes[i + 1]) << 8));
        if (unit == 0) break;
        if (unit < 0x80) {
            out += char(unit);
        } else if (unit < 0x800) {
            // Two bytes carry 5 and 6 bits: 0x00E9 gives 0xC0 | 0x03 and 0x80 | 0x29, the bytes C3
            // A9.
            out += char(0xC0 | (unit >> 6));
            out += char(0x80 | (unit & 0x3F));
        } else {
            // Three bytes carry 4, 6 and 6 bits: 0x20AC gives E2 82 AC.
            out += char(0xE0 | (unit >> 12));
            out += char(0x80 | ((unit >> 6) & 0x3F));
            out += char(0x80 | (unit & 0x3F));
        }
    }
    return out;
}

// An Exif UserComment: an 8-byte character code, then the text.
std::string user_comment_text(std::string_view raw) {
    // Eight bytes or fewer hold a character code at most, and no text.
    if (raw.size() <= 8) return {};
    if (raw.substr(0, 8) == std::string_view("UNICODE\0", 8)) return ucs2_le_text(raw.substr(8));
    return trimmed(raw.substr(8));
}

std::string exif_date(std::string_view text) {
    std::string date = trimmed(text);
    // Only the two colons of the date change, so 2024:05:01 18:03:11 becomes 2024-05-01 18:03:11.
    // A text of another shape is returned trimmed and otherwise unchanged.
    if (date.size() >= 10 && date[4] == ':' && date[7] == ':') date[4] = date[7] = '-';
    return date;
}

std::string number_text(double value, int decimals) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    std::string s = text;
    // Zeros are dropped only when there is a decimal point: 26.0 becomes 26, but an altitude of
    // 100 printed without decimals must not become 1.
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
    }
    return s;
}

std::string position_text(double latitude, double longitude, std::optional<double> altitude) {
    char text[96];
    // The sign moves into the letter and the number is printed without it: 48.8584 and -2.2945
    // give 48.85840 N, 2.29450 W. Five decimals are about one metre of latitude.
    std::snprintf(text, sizeof text, "%.5f %c, %.5f %c", std::abs(latitude), latitude < 0 ? 'S' : 'N',
                  std::abs(longitude), longitude < 0 ? 'W' : 'E');
    std::string out = text;
    if (altitude)
        out += ", " + number_text(std::abs(*altitude), 0) + " m " + (*altitude < 0 ? "below" : "above") + " sea level";
    return out;
}

// ---- Exif ----

constexpr std::uint16_t image_description = 0x010E, make = 0x010F, model = 0x0110, software = 0x0131,
                        date_time = 0x0132, artist = 0x013B, host_computer = 0x013C, copyright = 0x8298,
                        f_number = 0x829D, date_time_original = 0x9003, date_time_digitized = 0x9004,
                        offset_time_original = 0x9011, focal_length = 0x920A, user_comment = 0x9286, xp_title = 0x9C9B,
                        xp_comment = 0x9C9C, xp_author = 0x9C9D, xp_keywords = 0x9C9E, xp_subject = 0x9C9F,
                        image_unique_id = 0xA420, camera_owner_name = 0xA430, body_serial_number = 0xA431,
                        lens_make = 0xA433, lens_model = 0xA434, lens_serial_number = 0xA435,
                        camera_serial_number = 0xC62F;
// These small numbers mean something only together with TagBlock::gps, as a directory numbers its
// own tags.
constexpr std::uint16_t gps_latitude_ref = 1, gps_latitude = 2, gps_longitude_ref = 3, gps_longitude = 4,
                        gps_altitude_ref = 5, gps_altitude = 6;

// One entry, found by directory and number together. Its bytes are neither trimmed nor put into
// the machine's byte order.
struct ExifValue {
    TagBlock block;
    std::uint16_t number;
    std::string raw;
};

// The entries of one Exif block as the decoder's walks met them (the maker
// note's left out), with their value bytes.
struct ExifEntries {
    // The byte order of the block, which u32 needs because the raw bytes keep the order of the
    // file.
    bool big_endian = false;
    std::vector<ExifValue> values{};
    // Stands apart from values; holds_apple_content_id reads it.
    std::string maker_note{};

    // Gives the first entry with this number in this directory, or null when there is none. The
    // pointer goes into values, so it holds only while values is left unchanged.
    const std::string* raw(TagBlock block, std::uint16_t number) const {
        for (const ExifValue& v : values)
            if (v.block == block && v.number == number) return &v.raw;
        return nullptr;
    }
    // Gives the same empty text for a missing entry and for a blank one, so callers need a single
    // test.
    std::string text(TagBlock block, std::uint16_t number) const {
        const std::string* r = raw(block, number);
        return r ? trimmed(*r) : std::string();
    }
    std::string text(std::uint16_t number) const { return text(TagBlock::exif, number); }

    std::uint32_t u32(std::string_view bytes) const {
        ByteReader r(bytes, "Exif value");
        return big_endian ? r.be32() : r.le32();
    }
    // The index-th rational of an entry; nothing when it is missing or has
    // a zero denominator.
    std::optional<double> rational(TagBlock block, std::uint16_t number, std::size_t index = 0) const {
        const std::string* r = raw(block, number);
        // A rational takes 8 bytes, so index 2, the seconds of a coordinate, needs 24.
        if (!r || r->size() < 8 * (index + 1)) return std::nullopt;
        const std::string_view v = std::string_view(*r).substr(8 * index, 8);
        const std::uint32_t den = u32(v.substr(4));
        if (den == 0) return std::nullopt;
        // Both halves are read as unsigned; the sign of a coordinate or an altitude comes from its
        // reference entry.
        return double(u32(v.substr(0, 4))) / double(den);
    }
};

ExifEntries entries_of(const TImageInfo* info) {
    ExifEntries entries;
    // A missing Exif section reads as one without entries, so the readers need no null check of
    // their own.
    if (!info) return entries;
    entries.big_endian = info->byte_order_big_endian;
    entries.maker_note = info->maker_note_bytes;
    for (const TListedEntry& listed : info->listing) {
        if (listed.block == TagBlock::maker_note) continue;
        // An index that is negative or past the end of tags falls back to the bytes in the listing
        // itself.
        const bool stored = listed.tag_index >= 0 && std::size_t(listed.tag_index) < info->tags.size();
        entries.values.push_back({listed.block, listed.tag_number,
                                  stored ? info->tags[std::size_t(listed.tag_index)].raw_bytes : listed.raw_bytes});
    }
    return entries;
}

// Reveal looks at the standard directories, not at a maker note's own.
ExifEntries decode_exif(std::string_view tiff) {
    // An Exif block is a TIFF stream of its own, so it is read from memory as FileKind::tiff
    // whatever the format of the file around it. entries_of copies the value bytes out before data
    // goes away at the return.
    TimgData data(build_tags);
    data.maker_notes_decoded = false;
    data.read_bytes(first_directory_at_8(tiff), FileKind::tiff);
    return entries_of(data.exif());
}

std::optional<double> gps_coordinate(const ExifEntries& e, std::uint16_t number, std::uint16_t ref_number) {
    const auto d = e.rational(TagBlock::gps, number, 0);
    // The degrees are required; minutes and seconds that are missing or have a zero denominator
    // count as 0.
    if (!d) return std::nullopt;
    const double m = e.rational(TagBlock::gps, number, 1).value_or(0);
    const double s = e.rational(TagBlock::gps, number, 2).value_or(0);
    const std::string ref = e.text(TagBlock::gps, ref_number);
    // 48, 51 and 30.13 give 48 + 0.85 + 0.00837 = 48.85837, negated below for S or W.
    const double value = *d + m / 60 + s / 3600;
    return ref == "S" || ref == "W" ? -value : value;
}

void read_exif_location(const ExifEntries& e, Clues& clues) {
    const auto latitude = gps_coordinate(e, gps_latitude, gps_latitude_ref);
    const auto longitude = gps_coordinate(e, gps_longitude, gps_longitude_ref);
    // Zeros are what writers put in a position they do not know.
    if (!latitude || !longitude || (*latitude == 0 && *longitude == 0)) return;
    std::optional<double> altitude = e.rational(TagBlock::gps, gps_altitude);
    const std::string* ref = e.raw(TagBlock::gps, gps_altitude_ref);
    // The reference is a raw byte and not a digit: the value 1 means below sea level, anything
    // else leaves the altitude positive.
    if (altitude && ref && !ref->empty() && (*ref)[0] == 1) altitude = -*altitude;
    clues.add(Category::location, "location", position_text(*latitude, *longitude, altitude), "Exif GPS");
}

// A date with no digit ("    :  :     :  :  ") is a date left blank.
std::string date_given(std::string text) {
    return text.find_first_of("0123456789") == std::string::npos ? std::string() : text;
}

void read_exif_time(const ExifEntries& e, Clues& clues) {
    // A blank original date must not hide a digitised one, so date_given empties it before the
    // fallback is tried.
    std::string taken = date_given(e.text(date_time_original));
    if (taken.empty()) taken = date_given(e.text(date_time_digitized));
    if (taken.empty()) return;
    // Dashes bring the date to the form xmp_date gives, so the same moment in Exif and XMP merges
    // into one part.
    std::string text = exif_date(taken);
    if (const std::string offset = e.text(offset_time_original); !offset.empty()) text += " " + offset;
    clues.add(Category::time, "time", text, "Exif");
}

std::string device_name(const std::string& maker, const std::string& model_name) {
    // Either half may be empty. When both are, the name is empty too, which the callers take as no
    // device.
    if (model_name.empty()) return maker;
    if (maker.empty() || model_name.starts_with(maker)) return model_name;
    // "Apple iPhone 13 Pro"; a make such as "NIKON CORPORATION" is not
    // repeated before a model that already names it ("NIKON D750").
    const std::string first_word = maker.substr(0, maker.find(' '));
    // Only the maker's first word counts, and case matters: ACME CORP before the model ACME 5
    // gives ACME 5, but before Acme 5 it gives ACME CORP Acme 5.
    if (model_name.starts_with(first_word)) return model_name;
    return maker + " " + model_name;
}

void read_exif_device(const ExifEntries& e, Clues& clues) {
    // Make and model are cut by shown_text one by one, so a long make cannot push the model out.
    std::string device = device_name(shown_text(e.text(make)), shown_text(e.text(model)));
    std::vector<std::string> lens;
    if (std::string l = e.text(lens_model); !l.empty()) {
        // The lens make goes in front only when the lens model does not start with it already.
        const std::string lm = e.text(lens_make);
        lens.push_back(shown_text(lm.empty() || l.starts_with(lm) ? l : lm + " " + l));
    }
    // A lens model names its focal length and aperture already, mostly.
    if (lens.empty()) {
        if (const auto f = e.rational(TagBlock::exif, focal_length); f && *f > 0)
            lens.push_back(number_text(*f, 1) + " mm");
        // The aperture is shown only after a focal length: 50/1 and 18/10 give 50 mm f/1.8, while
        // 18/10 alone gives nothing.
        if (const auto n = e.rational(TagBlock::exif, f_number); n && *n > 0 && !lens.empty())
            lens.push_back("f/" + number_text(*n, 1));
    }
    // The comma is left out when no camera was named, so a lens can stand alone.
    if (!lens.empty()) device += std::string(device.empty() ? "" : ", ") + "lens " + joined(lens, " ");
    if (!device.empty()) clues.add(Category::device, "device", device, "Exif");

    // Serial numbers are clues of their own, with a tag of their own. One of them is enough to
    // keep read_file from adding its remark that there are none.
    const std::pair<std::uint16_t, const char*> serials[] = {
        {body_serial_number, "body serial number"},
        {camera_serial_number, "camera serial number"},
        {lens_serial_number, "lens serial number"},
    };
    for (const auto& [number, label] : serials)
        if (const std::string s = e.text(number); !s.empty())
            clues.add(Category::device, "serial", quoted(label, s), "Exif");
    if (const std::string owner = e.text(camera_owner_name); !owner.empty())
        clues.add(Category::device, "owner", quoted("owner set in the camera", owner), "Exif");
}

void read_exif_people(const ExifEntries& e, Clues& clues) {
    if (const std::string a = e.text(artist); !a.empty())
        clues.add(Category::people, "owner", quoted("author", a), "Exif Artist");
    // Taken as raw bytes, because text() would trim the zero byte that ends the last character,
    // and ucs2_le_text would then lose that character: 41 00 42 00 would read as A instead of AB.
    if (const std::string* raw = e.raw(TagBlock::exif, xp_author))
        if (const std::string a = ucs2_le_text(*raw); !trimmed(a).empty())
            clues.add(Category::people, "owner", quoted("author", a), "Exif XPAuthor");
    if (const std::string c = e.text(copyright); !c.empty())
        clues.add(Category::people, "owner", quoted("copyright", c), "Exif Copyright");
}

void read_exif_software(const ExifEntries& e, Clues& clues) {
    if (const std::string s = e.text(software); !s.empty())
        clues.add(Category::software, "software", shown_text(s), "Exif Software");
    if (const std::string h = e.text(host_computer); !h.empty())
        clues.add(Category::software, "software", quoted("computer", h), "Exif HostComputer");
}

void read_exif_text(const ExifEntries& e, Clues& clues) {
    if (const std::string d = e.text(image_description); !d.empty())
        clues.add(Category::text, "text", quoted("description", d), "Exif ImageDescription");
    if (const std::string* raw = e.raw(TagBlock::exif, user_comment))
        if (const std::string c = user_comment_text(*raw); !c.empty())
            clues.add(Category::text, "text", quoted("comment", c), "Exif UserComment");
    // UCS-2 entries again, so they too are taken raw. They share one source name, which the line
    // then shows once however many of them are set.
    const std::pair<std::uint16_t, const char*> xp[] = {
        {xp_title, "title"}, {xp_comment, "comment"}, {xp_keywords, "keywords"}, {xp_subject, "subject"}};
    for (const auto& [number, label] : xp)
        if (const std::string* raw = e.raw(TagBlock::exif, number))
            if (const std::string t = ucs2_le_text(*raw); !trimmed(t).empty())
                clues.add(Category::text, "text", quoted(label, t), "Exif XP tags");
}

// Apple's maker note ("Apple iOS" 00, version, "MM", then a directory whose
// offsets count from the note's start) holds the content identifier that
// pairs a Live Photo's picture and movie (entry 0x11).
bool holds_apple_content_id(std::string_view note) {
    // The length is given so that the zero byte belongs to the signature.
    constexpr std::string_view signature("Apple iOS\0", 10);
    // The 16 bytes are the 14 before the directory and the 2 of its entry count.
    if (!note.starts_with(signature) || note.size() < 16) return false;
    try {
        // Steps over 10 bytes of signature, 2 of version and 2 of byte-order mark, so that the
        // entry count is read first.
        ByteReader r(note.substr(14), "Apple maker note");
        // The note's directory is big-endian by its own mark, whatever the byte order of the Exif
        // block around it.
        const std::uint16_t count = r.be16();
        for (std::uint16_t i = 0; i < count; ++i) {
            const std::uint16_t tag = r.be16();
            // An entry is 12 bytes: the tag just read, then type, count and value, which do not
            // matter here.
            r.skip(10);
            if (tag == 0x0011) return true;
        }
    } catch (const format_error&) {
        // A directory cut short holds what was read of it.
    }
    return false;
}

void read_exif(const ExifEntries& e, Clues& clues) {
    read_exif_location(e, clues);
    read_exif_time(e, clues);
    read_exif_device(e, clues);
    read_exif_people(e, clues);
    read_exif_software(e, clues);
    // Tells that there is an id without quoting it.
    if (!e.text(image_unique_id).empty()) clues.add(Category::identifiers, "identifiers", "image unique id", "Exif");
    if (holds_apple_content_id(e.maker_note))
        clues.add(Category::identifiers, "identifiers", "Live Photo pairing id", "Apple maker note");
    read_exif_text(e, clues);
}

// ---- XMP ----

constexpr std::string_view ns_dc = "http://purl.org/dc/elements/1.1/";
// These texts are compared whole with a property's namespace, so the final slash and the version
// in them matter.
constexpr std::string_view ns_xmp = "http://ns.adobe.com/xap/1.0/";
constexpr std::string_view ns_xmp_mm = "http://ns.adobe.com/xap/1.0/mm/";
constexpr std::string_view ns_photoshop = "http://ns.adobe.com/photoshop/1.0/";
constexpr std::string_view ns_exif = "http://ns.adobe.com/exif/1.0/";
constexpr std::string_view ns_exif_ex = "http://cipa.jp/exif/1.0/";
// Starts with the whole of ns_exif; comparing for equality and not by prefix is what keeps the two
// apart.
constexpr std::string_view ns_aux = "http://ns.adobe.com/exif/1.0/aux/";
constexpr std::string_view ns_tiff = "http://ns.adobe.com/tiff/1.0/";
constexpr std::string_view ns_iptc_core = "http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/";
constexpr std::string_view ns_iptc_ext = "http://iptc.org/std/Iptc4xmpExt/2008-02-29/";
constexpr std::string_view ns_mwg_regions = "http://www.metadataworkinggroup.com/schemas/regions/";
constexpr std::string_view ns_microsoft_photo = "http://ns.microsoft.com/photo/1.2/";

// A property's path without prefixes and list places:
// "mwg-rs:Regions/mwg-rs:RegionList[2]/mwg-rs:Name" is
// "Regions/RegionList/Name".
std::string local_path(std::string_view name) {
    std::string out;
    // Only the first colon of a segment ends a prefix, so a:b:c keeps b:c. A slash starts the next
    // segment, which may have a prefix again.
    bool in_prefix = true;
    std::string segment;
    const auto flush = [&] {
        if (!out.empty()) out += '/';
        out += segment;
        segment.clear();
    };
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (c == '/') {
            flush();
            in_prefix = true;
        } else if (c == ':' && in_prefix) {
            segment.clear();
            in_prefix = false;
        } else if (c == '[') {
            // Jumps to the closing bracket, which the loop then steps over. Without one the jump
            // goes to the end, and the name consists of what was gathered so far.
            i = std::min(name.find(']', i), name.size());
        } else {
            segment += c;
        }
    }
    // The last segment has no slash after it, so it is written out here.
    flush();
    return out;
}

// The list place of a property's first list ("xmpMM:History[3]/..." is 3), or 0.
int first_place(std::string_view name) {
    const std::size_t open = name.find('[');
    if (open == std::string_view::npos) return 0;
    // atoi stops at the closing bracket, so 3]/stEvt:action gives 3.
    return std::atoi(std::string(name.substr(open + 1)).c_str());
}

// An XMP GPS coordinate: "48,51.502N" or "48,51,30.13N".
std::optional<double> xmp_coordinate(std::string_view text) {
    const std::string t = trimmed(text);
    if (t.size() < 2) return std::nullopt;
    const char ref = t.back();
    // A coordinate without its letter is refused, as its hemisphere would be unknown.
    if (ref != 'N' && ref != 'S' && ref != 'E' && ref != 'W') return std::nullopt;
    double parts[3] = {0, 0, 0};
    std::size_t n = 0;
    std::size_t start = 0;
    const std::string body = t.substr(0, t.size() - 1);
    // Takes up to three parts between commas; those not given stay 0, so 48,51.502N is 48 + 51.502
    // / 60 = 48.85837. The <= lets the empty part after a final comma be seen, and the strtod
    // check then refuses it.
    while (n < 3 && start <= body.size()) {
        const std::size_t comma = std::min(body.find(',', start), body.size());
        char* end = nullptr;
        const std::string piece = body.substr(start, comma - start);
        parts[n++] = std::strtod(piece.c_str(), &end);
        if (end == piece.c_str()) return std::nullopt;
        start = comma + 1;
    }
    const double value = parts[0] + parts[1] / 60 + parts[2] / 3600;
    return ref == 'S' || ref == 'W' ? -value : value;
}

std::optional<double> xmp_rational(std::string_view text) {
    const std::string t = trimmed(text);
    const std::size_t slash = t.find('/');
    char* end = nullptr;
    const double num = std::strtod(t.c_str(), &end);
    if (end == t.c_str()) return std::nullopt;
    // A plain number is taken as it is; with a slash, 350/10 gives 35.
    if (slash == std::string::npos) return num;
    const double den = std::strtod(t.c_str() + slash + 1, nullptr);
    if (den == 0) return std::nullopt;
    return num / den;
}

// An XMP date ("2024-05-01T18:03:11.25+02:00") written as Exif dates are
// shown: "2024-05-01 18:03:11 +02:00".
std::string xmp_date(std::string_view text) {
    std::string t = trimmed(text);
    // Without a T at place 10 this is a bare date or some other form, and is shown as it stands.
    if (t.size() < 11 || t[10] != 'T') return shown_text(t);
    std::string date = t.substr(0, 10);
    std::string rest = t.substr(11);
    // Searched only after the T, so the dashes of the date are not taken for a zone sign. In
    // 18:03:11.25+02:00 the zone starts at 11, and the time before it then loses its fraction at
    // the dot.
    const std::size_t zone = rest.find_first_of("+-Z");
    std::string time = rest.substr(0, zone);
    if (const std::size_t dot = time.find('.'); dot != std::string::npos) time.resize(dot);
    std::string out = date + " " + time;
    // Z is written out as +00:00, the form an Exif offset has, so that equal moments can merge.
    if (zone != std::string::npos) out += " " + (rest[zone] == 'Z' ? std::string("+00:00") : rest.substr(zone));
    return shown_text(out);
}

// What the properties of a packet tell only together. read_xmp_property fills it, and read_xmp
// turns it into clues after the last property.
struct XmpRead {
    std::optional<double> latitude, longitude, altitude;
    // Kept beside the altitude because the two properties may come in either order.
    bool altitude_below = false;
    // One list per schema, so that faces named in both are not added up.
    std::vector<std::string> mwg_names, microsoft_names;
    // Places in the History list. A set, because one step can have several properties, which share
    // its place.
    std::set<int> history_steps;
    std::vector<std::string> history_agents;
    std::size_t ancestors = 0;
    std::string make, model, lens;
};

void read_xmp_property(const XmpProperty& p, XmpRead& read, Clues& clues) {
    const std::string path = local_path(p.name);
    const std::string& v = p.value;
    // Blank values stop here, so the tests below need not look for them.
    if (trimmed(v).empty()) return;
    // Compares the namespace itself and not the prefix, which a packet may choose freely.
    const auto is = [&](std::string_view ns, std::string_view local) { return p.ns == ns && path == local; };

    if (p.ns == ns_exif) {
        if (path == "GPSLatitude") read.latitude = xmp_coordinate(v);
        if (path == "GPSLongitude") read.longitude = xmp_coordinate(v);
        if (path == "GPSAltitude") read.altitude = xmp_rational(v);
        if (path == "GPSAltitudeRef") read.altitude_below = trimmed(v) == "1";
    }
    if (is(ns_photoshop, "City") || is(ns_iptc_core, "Location") || is(ns_photoshop, "State") ||
        is(ns_photoshop, "Country"))
        clues.add(Category::location, "location", quoted(path == "Location" ? "place" : "city", v), "XMP");
    if (p.ns == ns_iptc_ext && (path == "LocationShown/City" || path == "LocationShown/Sublocation" ||
                                path == "LocationCreated/City" || path == "LocationCreated/Sublocation"))
        clues.add(Category::location, "location", quoted("place", v), "XMP");

    // A packet may hold more than one of these dates. Equal ones merge in findings(), and a
    // differing one shows as a further part.
    if (is(ns_exif, "DateTimeOriginal") || is(ns_photoshop, "DateCreated") || is(ns_xmp, "CreateDate"))
        clues.add(Category::time, "time", xmp_date(v), "XMP");

    // Make, model and lens are held back for read_xmp, which joins them into one part.
    if (is(ns_tiff, "Make")) read.make = shown_text(v);
    if (is(ns_tiff, "Model")) read.model = shown_text(v);
    if (is(ns_aux, "Lens") || is(ns_exif_ex, "LensModel")) read.lens = shown_text(v);
    if (is(ns_aux, "SerialNumber") || is(ns_exif_ex, "BodySerialNumber"))
        clues.add(Category::device, "serial", quoted("body serial number", v), "XMP");
    if (is(ns_aux, "LensSerialNumber") || is(ns_exif_ex, "LensSerialNumber"))
        clues.add(Category::device, "serial", quoted("lens serial number", v), "XMP");
    if (is(ns_aux, "OwnerName") || is(ns_exif_ex, "CameraOwnerName"))
        clues.add(Category::device, "owner", quoted("owner set in the camera", v), "XMP");

    if (is(ns_dc, "creator") || is(ns_tiff, "Artist"))
        clues.add(Category::people, "owner", quoted("author", v), "XMP dc:creator");
    if (is(ns_dc, "rights") || is(ns_tiff, "Copyright"))
        clues.add(Category::people, "owner", quoted("copyright", v), "XMP dc:rights");
    if (p.ns == ns_iptc_core && path.starts_with("CreatorContactInfo/"))
        clues.add(Category::people, "people", quoted("contact", v), "XMP contact");
    if (is(ns_iptc_ext, "PersonInImage")) clues.add(Category::people, "people", quoted("person shown", v), "XMP");
    // The full names are kept here, so two long names that differ only past the cut still count as
    // two; named_list shortens them for display.
    if (is(ns_mwg_regions, "Regions/RegionList/Name")) add_once(read.mwg_names, trimmed(v));
    if (is(ns_microsoft_photo, "RegionInfo/Regions/PersonDisplayName")) add_once(read.microsoft_names, trimmed(v));

    if (is(ns_xmp, "CreatorTool")) clues.add(Category::software, "software", shown_text(v), "XMP");
    if (p.ns == ns_xmp_mm && path.starts_with("History/")) {
        read.history_steps.insert(first_place(p.name));
        if (path == "History/softwareAgent") add_once(read.history_agents, shown_text(v));
    }
    // Counts the items between commas, one more than there are commas, so a value of three ids
    // adds 3.
    if (is(ns_photoshop, "DocumentAncestors")) read.ancestors += std::size_t(std::count(v.begin(), v.end(), ',')) + 1;

    if (is(ns_xmp_mm, "DocumentID")) clues.add(Category::identifiers, "identifiers", "document id", "XMP");
    if (is(ns_xmp_mm, "InstanceID")) clues.add(Category::identifiers, "identifiers", "instance id", "XMP");
    if (is(ns_xmp_mm, "OriginalDocumentID"))
        clues.add(Category::identifiers, "identifiers", "original document id", "XMP");
    if (is(ns_exif, "ImageUniqueID")) clues.add(Category::identifiers, "identifiers", "image unique id", "XMP");

    if (is(ns_dc, "description")) clues.add(Category::text, "text", quoted("description", v), "XMP dc:description");
    if (is(ns_dc, "title")) clues.add(Category::text, "text", quoted("title", v), "XMP dc:title");
    if (is(ns_dc, "subject")) clues.add(Category::text, "text", quoted("keywords", v), "XMP dc:subject");
    if (is(ns_exif, "UserComment")) clues.add(Category::text, "text", quoted("comment", v), "XMP");
    if (is(ns_photoshop, "Headline")) clues.add(Category::text, "text", quoted("headline", v), "XMP");
}

std::string named_list(std::size_t count, std::string_view what, const std::vector<std::string>& names) {
    // The names A and B with the word face give: 2 named faces: "A", "B".
    std::string out = std::to_string(count) + " named " + std::string(what) + (count == 1 ? "" : "s") + ":";
    for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", \"" : " \"") + shown_text(names[i]) + "\"";
    return out;
}

void read_xmp(std::string_view packet, Clues& clues) {
    std::vector<XmpProperty> properties;
    // Parsing ends before the first clue is added, so a packet that fails halfway leaves no clues
    // behind.
    try {
        properties = read_xmp_properties(packet);
    } catch (const format_error&) {
        return;  // a packet that does not parse tells nothing that can be shown
    }
    XmpRead read;
    for (const XmpProperty& p : properties) read_xmp_property(p, read, clues);
    // As with Exif GPS, both coordinates are needed, and 0, 0 counts as a position not known.
    if (read.latitude && read.longitude && (*read.latitude != 0 || *read.longitude != 0)) {
        std::optional<double> altitude = read.altitude;
        if (altitude && read.altitude_below) altitude = -*altitude;
        clues.add(Category::location, "location", position_text(*read.latitude, *read.longitude, altitude), "XMP");
    }
    // Runs for a lens alone too; device is then empty and the part starts with the word lens.
    if (std::string device = device_name(read.make, read.model); !device.empty() || !read.lens.empty()) {
        if (!read.lens.empty()) device += std::string(device.empty() ? "" : ", ") + "lens " + read.lens;
        clues.add(Category::device, "device", device, "XMP");
    }
    // add_once kept each name once, so the count is of different names and not of marked faces.
    if (!read.mwg_names.empty())
        clues.add(Category::people, "people", named_list(read.mwg_names.size(), "face", read.mwg_names), "XMP regions");
    if (!read.microsoft_names.empty())
        clues.add(Category::people, "people", named_list(read.microsoft_names.size(), "face", read.microsoft_names),
                  "XMP regions");
    if (!read.history_steps.empty()) {
        // Properties at History[1], History[1] and History[2] leave two places in the set, which
        // reads 2 edit steps.
        std::string part =
            std::to_string(read.history_steps.size()) + " edit step" + (read.history_steps.size() == 1 ? "" : "s");
        if (!read.history_agents.empty()) part += " with " + joined(read.history_agents, ", ");
        clues.add(Category::software, "software", part, "XMP history");
    }
    if (read.ancestors)
        clues.add(Category::software, "software",
                  std::to_string(read.ancestors) + " earlier document" + (read.ancestors == 1 ? "" : "s") +
                      " it was made from",
                  "XMP photoshop:DocumentAncestors");
}

// ---- IPTC ----

void read_iptc(const TIPTCdata& iptc, Clues& clues) {
    std::string date, time;
    for (std::int32_t i = 0; i < iptc.entry_count(); ++i) {
        const TTagEntry e = iptc.entry_at(i);
        // The cases below are dataset numbers of record 2; the same number in another record means
        // something else.
        if (e.record_number != 2 || trimmed(e.value_text).empty()) continue;
        const std::string& v = e.value_text;
        switch (e.tag_number) {
            case 90:
                clues.add(Category::location, "location", quoted("city", v), "IPTC");
                break;
            case 92:
                clues.add(Category::location, "location", quoted("place", v), "IPTC sublocation");
                break;
            // Province or state and country share one label.
            case 95:
            case 101:
                clues.add(Category::location, "location", quoted("region", v), "IPTC");
                break;
            // Date and time are two separate datasets, so both wait until the loop has ended and
            // their order does not matter. If one is repeated, the last counts.
            case 55:
                date = trimmed(v);
                break;
            case 60:
                time = trimmed(v);
                break;
            case 80:
                clues.add(Category::people, "owner", quoted("author", v), "IPTC by-line");
                break;
            case 116:
                clues.add(Category::people, "owner", quoted("copyright", v), "IPTC");
                break;
            case 118:
                clues.add(Category::people, "people", quoted("contact", v), "IPTC");
                break;
            case 65:
                clues.add(Category::software, "software", shown_text(v), "IPTC");
                break;
            case 120:
                clues.add(Category::text, "text", quoted("description", v), "IPTC caption");
                break;
            // Can come once per keyword; each entry becomes a part of its own, and equal ones
            // merge.
            case 25:
                clues.add(Category::text, "text", quoted("keywords", v), "IPTC keywords");
                break;
            case 5:
                clues.add(Category::text, "text", quoted("title", v), "IPTC");
                break;
            case 105:
                clues.add(Category::text, "text", quoted("headline", v), "IPTC");
                break;
            default:
                break;
        }
    }
    // 20240501 becomes 2024-05-01; a date of any other length is shown as found.
    if (date.size() == 8) date = date.substr(0, 4) + "-" + date.substr(4, 2) + "-" + date.substr(6, 2);
    // 180311+0200 becomes 18:03:11 +02:00. Below 11 characters the zone is not complete and is
    // left out; a time that has colons already is kept as it is.
    if (time.size() >= 6 && time.find(':') == std::string::npos)
        time = time.substr(0, 2) + ":" + time.substr(2, 2) + ":" + time.substr(4, 2) +
               (time.size() >= 11 ? " " + time.substr(6, 3) + ":" + time.substr(9, 2) : "");
    // A time without a date gives no clue.
    if (!date.empty()) clues.add(Category::time, "time", date + (time.empty() ? "" : " " + time), "IPTC");
}

void read_iptc_datasets(std::string_view datasets, Clues& clues) {
    // Serves the formats without a classic reader: their bare datasets go through the same parser
    // class, so read_iptc works for both ways in.
    TIPTCdata iptc(nullptr);
    iptc.parse_segment(std::string(2, '\0') + std::string(datasets));
    read_iptc(iptc, clues);
}

// ---- text entries (PNG text chunks, GIF comments) ----

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// Make and model come from separate blocks in either order, so read_file keeps one of these across
// its block loop and names the device afterwards.
struct TextDevice {
    std::string make, model;
};

void read_text_entry(const MetadataBlock& b, std::string_view format_name, TextDevice& device, Clues& clues) {
    const std::string key = lower(b.key);
    // These keys mark wrapped profiles and XMP packets, not text to be quoted. Entries with blank
    // text are passed over too.
    if (key.starts_with("raw profile type") || key == "xml:com.adobe.xmp" || trimmed(b.bytes).empty()) return;
    const std::string source = std::string(format_name) + (key == "comment" ? " comment" : " text");
    if (key == "make")
        device.make = shown_text(b.bytes);
    else if (key == "model")
        device.model = shown_text(b.bytes);
    else if (key == "author" || key == "artist")
        clues.add(Category::people, "owner", quoted("author", b.bytes), source);
    else if (key == "copyright")
        clues.add(Category::people, "owner", quoted("copyright", b.bytes), source);
    else if (key == "creation time")
        clues.add(Category::time, "time", shown_text(b.bytes), source);
    else if (key == "software")
        clues.add(Category::software, "software", shown_text(b.bytes), source);
    else
        clues.add(Category::text, "text", quoted(escaped_utf8(b.key), b.bytes), source);
}

// ---- movies ----

// A movie's item (a key of its keys list, or a user-data item): the device,
// the software and the pairing id they name; the position is read from the
// movie box itself (read_movie_location).
void read_movie_entry(const MetadataBlock& b, TextDevice& device, Clues& clues) {
    const std::string key = lower(b.key);
    // Compares whole keys against one already in lower case, so a key added to the lists below has
    // to be written in lower case.
    const auto names = [&](std::initializer_list<std::string_view> keys) {
        return std::any_of(keys.begin(), keys.end(), [&](std::string_view k) { return key == k; });
    };
    const std::string source = "QuickTime";
    if (names({"com.apple.quicktime.make", "\xC2\xA9mak", "make"}))
        device.make = shown_text(b.bytes);
    else if (names({"com.apple.quicktime.model", "\xC2\xA9mod", "model"}))
        device.model = shown_text(b.bytes);
    else if (names({"com.apple.quicktime.software", "\xC2\xA9swr", "\xC2\xA9too", "software"}))
        clues.add(Category::software, "software", shown_text(b.bytes), source);
    else if (names({"com.apple.quicktime.content.identifier"}))
        clues.add(Category::identifiers, "identifiers", "Live Photo pairing id", source);
}

// A signed decimal number at text[i]: its value and the place after it.
std::optional<std::pair<double, std::size_t>> signed_number(std::string_view text, std::size_t i,
                                                            std::size_t max_integer_digits) {
    // The sign is required, as it is all that separates the numbers of a position from one
    // another.
    if (i >= text.size() || (text[i] != '+' && text[i] != '-')) return std::nullopt;
    std::size_t j = i + 1;
    std::size_t digits = 0;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j, ++digits;
    // The limit tells decimal degrees from degrees and minutes run together: with 2 digits
    // allowed, +48.8584 passes and +4851.5 is refused.
    if (digits == 0 || digits > max_integer_digits) return std::nullopt;
    if (j < text.size() && text[j] == '.') {
        ++j;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
    }
    return std::pair{std::strtod(std::string(text.substr(i, j - i)).c_str(), nullptr), j};
}

struct Iso6709 {
    double latitude = 0;
    double longitude = 0;
    std::optional<double> altitude{};
};

// The first ISO 6709 position in bytes, as QuickTime writes it in decimal
// degrees: "+48.8584+002.2945+035.000/".
std::optional<Iso6709> find_iso6709(std::string_view bytes) {
    // Each sign is tried as a start, and after a failure the search moves on by one byte, so stray
    // plus and minus bytes in the binary data ahead of the position do not hide it.
    for (std::size_t i = bytes.find_first_of("+-"); i != std::string_view::npos; i = bytes.find_first_of("+-", i + 1)) {
        const auto lat = signed_number(bytes, i, 2);
        if (!lat) continue;
        const auto lon = signed_number(bytes, lat->second, 3);
        if (!lon) continue;
        Iso6709 p{lat->first, lon->first};
        std::size_t end = lon->second;
        if (const auto alt = signed_number(bytes, end, 5)) {
            p.altitude = alt->first;
            end = alt->second;
        }
        // The end mark tells a position from signed numbers that stand together by chance. An
        // altitude that signed_number refuses leaves end at its sign, which fails this test as
        // well.
        if (end < bytes.size() && (bytes[end] == '/' || bytes.substr(end, 3) == "CRS")) return p;
    }
    return std::nullopt;
}

// A 3GPP location box ("loci"): version and flags, language, a name ending
// in a zero byte, the role, then longitude, latitude and altitude as 16.16
// fixed-point numbers.
std::optional<Iso6709> read_loci(std::string_view moov) {
    // Looks for the type name anywhere in the movie box instead of walking the boxes inside it,
    // and tries the first occurrence only.
    const std::size_t at = moov.find("loci");
    if (at == std::string_view::npos) return std::nullopt;
    try {
        ByteReader r(moov.substr(at + 4), "loci box");
        // Version and flags take 4 bytes, the language 2.
        r.skip(6);
        // Reads the name together with its closing zero, so the next byte is the role. A name that
        // never ends is left to the catch below.
        while (r.u8() != 0) {
        }
        r.skip(1);
        // The cast to a signed number makes south and west negative. 0x0030DC00 is 3202048, and
        // 3202048 / 65536 = 48.859375.
        const auto fixed = [&] { return double(std::int32_t(r.be32())) / 65536.0; };
        Iso6709 p;
        // The longitude is stored before the latitude, so the order of these reads must stay.
        p.longitude = fixed();
        p.latitude = fixed();
        p.altitude = fixed();
        // Numbers out of range cannot be a position; the four letters may stand in the data by
        // chance.
        if (std::abs(p.latitude) > 90 || std::abs(p.longitude) > 180) return std::nullopt;
        return p;
    } catch (const format_error&) {
        return std::nullopt;
    }
}

void read_movie_location(ByteSource& src, Clues& clues) {
    // Stays empty when no movie box is within max_movie_search. Both searches then find nothing,
    // and the last branch still tells that a place is recorded.
    std::string moov;
    try {
        for (const isobmff::BoxHeader& b : isobmff::walk_file_boxes(src, "QuickTime"))
            if (b.type == isobmff::box::moov && b.size <= max_movie_search)
                moov = read_bytes(src, b.start, std::size_t(b.size));
    } catch (const format_error&) {
        // When the boxes cannot be followed, not even the plain remark at the end is added.
        return;
    }
    if (const std::optional<Iso6709> p = find_iso6709(moov)) {
        clues.add(Category::location, "location", position_text(p->latitude, p->longitude, p->altitude),
                  "QuickTime ISO 6709");
    } else if (const std::optional<Iso6709> q = read_loci(moov)) {
        clues.add(Category::location, "location", position_text(q->latitude, q->longitude, q->altitude), "3GPP loci");
    } else {
        // read_file calls this only when the survey listed a location, so its presence is told
        // even when no position could be read.
        clues.add(Category::location, "location", "a recorded place", "QuickTime");
    }
}

// ---- hidden pictures ----

void read_thumbnail(std::string_view tiff, ByteSource& file, bool jpeg_picture, Clues& clues) {
    const std::optional<std::string> thumbnail = exif_thumbnail(tiff);
    if (!thumbnail) return;
    // The thumbnail is compared for JPEG files only; in other formats it gets the plain wording at
    // the end.
    if (jpeg_picture && compare_thumbnail(*thumbnail, file) == ThumbnailMatch::other_picture) {
        clues.add(Category::hidden_pictures, "uncropped thumbnail",
                  "an Exif thumbnail that does not match the picture (cropped or edited after it was taken)",
                  "Exif thumbnail");
        // A clue carries one tag, so the second tag needs a second clue. Its part is empty and its
        // source the same, so the line mentions the thumbnail once.
        clues.add(Category::hidden_pictures, "hidden picture", "", "Exif thumbnail");
        return;
    }
    clues.add(Category::hidden_pictures, "hidden picture", "an Exif thumbnail", "Exif thumbnail");
}

bool listed(const std::vector<std::string>& kinds, std::string_view kind) {
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

void read_jpeg_pictures(ByteSource& src, const std::vector<std::string>& kinds, Clues& clues) {
    if (listed(kinds, "JFIF thumbnail") || listed(kinds, "JFXX thumbnail"))
        clues.add(Category::hidden_pictures, "hidden picture", "a JFIF thumbnail", "JFIF");
    if (listed(kinds, "Photoshop block"))
        clues.add(Category::hidden_pictures, "hidden picture", "a Photoshop block (may hold a thumbnail)", "Photoshop");
    // Looked for before the multi-picture index is mentioned, because the more exact remark about
    // a gain map takes the place of the general one.
    bool gain_map = false;
    try {
        gain_map = !gain_map_parameters(src).empty();
    } catch (const format_error&) {
        // A structure the strip cannot follow holds no gain map it keeps.
    }
    if (gain_map)
        clues.add(Category::hidden_pictures, "hidden picture", "a gain map (HDR brightness, kept by a strip)", "MPF");
    else if (listed(kinds, "multi-picture data"))
        clues.add(Category::hidden_pictures, "hidden picture", "other pictures listed in a multi-picture index", "MPF");
}

void read_survey_kinds(const std::vector<std::string>& kinds, Clues& clues) {
    for (const std::string& kind : kinds) {
        // Matches a piece of the kind's name, so several kinds can match; their equal parts merge
        // into one.
        if (kind.find("SubIFD") != std::string::npos || kind.find("preview") != std::string::npos)
            clues.add(Category::hidden_pictures, "hidden picture", "preview images", "TIFF sub-images");
        // read_movie_entry may have added the same part from the same source, and findings() shows
        // it once.
        if (kind == "Live Photo pairing id")
            clues.add(Category::identifiers, "identifiers", "Live Photo pairing id", "QuickTime");
    }
}

// ---- the file ----

// JPEG and TIFF files are read by the classic reader as `info` reads them
// (its Exif, IPTC and comment; maker notes left unwalked), through the file
// already open; the survey's blocks give the rest, and the Exif of any other
// format or of a file the classic reader finds none in.
void read_classic(ByteSource& src, const OpenFile& opened, const std::string& path, bool jpeg, bool& exif_read,
                  Clues& clues) {
    TimgData data(build_tags);
    data.maker_notes_decoded = false;
    data.read_metadata(src, opened.attributes, path, jpeg ? FileKind::jpeg : FileKind::tiff);
    // exif_read is set only when entries were listed. Otherwise it stays false, and read_file
    // decodes the survey's Exif blocks instead.
    if (const TImageInfo* info = data.exif(); info && !info->listing.empty()) {
        read_exif(entries_of(info), clues);
        exif_read = true;
    }
    if (data.iptc_section)
        if (const TIPTCdata* iptc = data.iptc()) read_iptc(*iptc, clues);
    // The first two bytes of the content are not part of the quoted comment, and content with
    // nothing but blanks after them gives no clue.
    if (data.comment_section)
        if (const std::string& c = data.comment_section->content; c.size() > 2 && !trimmed(c.substr(2)).empty())
            clues.add(Category::text, "text", quoted("comment", c.substr(2)), "JPEG comment");
}

FileFindings read_file(const std::string& path) {
    // Opened once: the format check, the survey, the classic reader and the thumbnail check share
    // this file, so they agree even if path is replaced in the meantime.
    const OpenFile opened = open_regular_file(path);
    FileBytes src(opened.fd.get(), opened.size());
    const FormatRow* format = format_of_source(src);
    if (!format) fail_format(unknown_format_text);
    FormatSurvey survey;
    try {
        // When this throws, survey stays empty, so for a format with a classic reader the block
        // loop and the kind checks below have nothing to work on.
        survey = format->survey(src, true);
    } catch (const format_error&) {
        // The classic reader still reads the metadata of a JPEG or TIFF file
        // whose structure the survey cannot follow, as `info` does.
        if (!format->classic_reader) throw;
    }
    const bool jpeg = is_jpeg(format);

    Clues clues;
    bool exif_read = false;
    // Has to run before the block loop, which looks at exif_read.
    if (format->classic_reader) read_classic(src, opened, path, jpeg, exif_read, clues);
    TextDevice text_device;
    for (const MetadataBlock& b : survey.blocks) {
        switch (b.kind) {
            case MetadataBlock::Kind::exif:
                // exif_read stays false for formats without a classic reader, so their Exif blocks
                // are decoded here. The thumbnail is looked at in either case.
                if (!exif_read) read_exif(decode_exif(b.bytes), clues);
                read_thumbnail(b.bytes, src, jpeg, clues);
                break;
            case MetadataBlock::Kind::xmp:
                read_xmp(b.bytes, clues);
                break;
            case MetadataBlock::Kind::iptc:
                // For the other formats read_classic has dealt with the IPTC already.
                if (!format->classic_reader) read_iptc_datasets(b.bytes, clues);
                break;
            case MetadataBlock::Kind::text:
                read_text_entry(b, format->name, text_device, clues);
                break;
            case MetadataBlock::Kind::quicktime:
                read_movie_entry(b, text_device, clues);
                break;
        }
    }
    // The camera the Exif names is the one XMP copies of it name, less exactly.
    if (clues.has("device", "Exif")) clues.remove("device", "XMP");
    // Only after the loop are both make and model known, whichever block came first.
    if (const std::string device = device_name(text_device.make, text_device.model); !device.empty())
        clues.add(Category::device, "device", device, std::string(format->name) + " text");
    if (jpeg) read_jpeg_pictures(src, survey.kinds, clues);
    read_survey_kinds(survey.kinds, clues);
    // Without a location in the survey the movie box is not read at all.
    if (listed(survey.kinds, "location")) read_movie_location(src, clues);
    // Must come after the readers that can add a serial number. It needs a named device, so an
    // owner name alone does not bring the remark. The empty source is dropped by add_once and does
    // not show in the line.
    if (clues.has(Category::device) && !clues.has("serial") && clues.has("device"))
        clues.add(Category::device, "device", "serial numbers: none", "");
    FileFindings found = clues.findings();
    found.format = format->name;
    return found;
}

}  // namespace

// Gives the words a line starts with. The switch has no default, so a compiler that checks enum
// switches can point at a category without a case; the text category ends at the last return.
std::string_view category_title(FindingCategory category) {
    switch (category) {
        case Category::location:
            return "Location";
        case Category::time:
            return "Taken";
        case Category::device:
            return "Device";
        case Category::people:
            return "People";
        case Category::software:
            return "Software and history";
        case Category::hidden_pictures:
            return "Hidden pictures";
        case Category::identifiers:
            return "Identifiers";
        case Category::text:
            break;
    }
    return "Text";
}

// Gives a lower-case name without spaces, which can differ from the title: the line titled Taken
// has the key time. It is not the tag either, as a clue under people can count as owner.
std::string_view category_key(FindingCategory category) {
    switch (category) {
        case Category::location:
            return "location";
        case Category::time:
            return "time";
        case Category::device:
            return "device";
        case Category::people:
            return "people";
        case Category::software:
            return "software";
        case Category::hidden_pictures:
            return "hidden_pictures";
        case Category::identifiers:
            return "identifiers";
        case Category::text:
            break;
    }
    return "text";
}

// Other tags are their own phrase and come back as the view passed in, so the result must not
// outlive the argument's text.
std::string_view tag_phrase(std::string_view tag) {
    if (tag == "serial") return "device serial";
    if (tag == "owner") return "owner name";
    if (tag == "time") return "date taken";
    return tag;
}

FileFindings reveal_file(const std::string& path) { return read_file(path); }

// Makes the same full pass as reveal_file and throws away all but the tags, so a caller that needs
// both should take them from one reveal_file result.
std::vector<std::string> reveal_tags(const std::string& path) { return read_file(path).tags; }

// Splits the tags of before by whether after still has them; tags found only in after are not
// mentioned. With location, serial and time before and only time after, the note reads, behind
// three spaces: removed: location, device serial; kept: date taken. Without tags in before the
// note is empty.
std::string reveal_change_note(const std::vector<std::string>& before, const std::vector<std::string>& after) {
    std::vector<std::string> removed, kept;
    for (const std::string& tag : before)
        (std::find(after.begin(), after.end(), tag) == after.end() ? removed : kept).emplace_back(tag_phrase(tag));
    if (removed.empty() && kept.empty()) return {};
    std::string note = "   ";
    if (!removed.empty()) note += "removed: " + joined(removed, ", ");
    if (!kept.empty()) note += std::string(removed.empty() ? "" : "; ") + "kept: " + joined(kept, ", ");
    return note;
}

// Has to match the two ways a note from reveal_change_note can start: three spaces, then removed
// or, when nothing was removed, kept. A change of wording there needs the same change here.
bool is_reveal_change_note(std::string_view line) {
    return line.starts_with("   removed: ") || line.starts_with("   kept: ");
}

// A time finding from two sources reads: Taken: 2024-05-01 18:03:11 +02:00 (Exif, XMP). Without
// sources the brackets are left out.
std::string finding_line(const Finding& finding) {
    std::string line = std::string(category_title(finding.category)) + ": " + finding.text;
    if (!finding.sources.empty()) line += " (" + joined(finding.sources, ", ") + ")";
    return line;
}

}  // namespace pixelvane
