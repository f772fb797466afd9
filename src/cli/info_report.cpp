#include "cli/info_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <nlohmann/json.hpp>
#include <ostream>

#include "base/ascii_text.h"
#include "base/byte_source.h"
#include "base/format_error.h"
#include "base/posix_io.h"
#include "base/text_escape.h"
#include "formats/jpeg/gain_map_jpeg.h"
#include "formats/registry.h"
#include "metadata/exif/exif_block.h"
#include "metadata/exif/image_info.h"
#include "metadata/exif/tag_tables.h"
#include "metadata/exif/value_format.h"
#include "metadata/format_content.h"
#include "metadata/img_data.h"
#include "metadata/iptc/iptc_data.h"
#include "metadata/makernotes/maker_note.h"
#include "metadata/metadata_survey.h"
#include "metadata/xmp/xmp_packet.h"

namespace pixelvane {

namespace {

std::string without_trailing_zeros(std::string_view bytes) {
    while (!bytes.empty() && bytes.back() == '\0') bytes.remove_suffix(1);
    return std::string(bytes);
}

std::string trimmed_blanks(const std::string& text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Why a path cannot be read, or empty when it can. A FIFO or device is never
// opened (that could block); a folder is not a file.
std::string unreadable_reason(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::strerror(errno);
    if (const int err = regular_file_error(st)) return err == EISDIR ? std::strerror(err) : not_regular_text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::strerror(errno);
    ::close(fd);
    return {};
}

// The maker's name for a note heading, by the first five letters of the make
// as the decoder picks the note's layout.
std::string maker_name(const std::string& make) {
    if (const auto name = maker_display_name(make)) return std::string(*name);
    return escaped_text(trimmed_blanks(make));
}

bool is_xp_tag(std::uint16_t number) { return number >= 0x9C9B && number <= 0x9C9F; }
constexpr std::uint16_t user_comment_tag = 0x9286;

// One directory entry as the decoder read it: its raw value and the texts
// the decoder made of it, from which the report's texts are made.
struct DecodedEntry {
    TagBlock block;
    std::uint16_t number;
    std::uint16_t value_type;
    const std::string& raw;
    const std::string& full;     // the value text as the decoder made it, uncut
    const std::string& display;  // the decoder's display text
    bool formatted;              // the text came from a row's formatter
};

// Sets the tag's value and display texts, in UTF-8.
void fill_value_texts(InfoTag& tag, const DecodedEntry& e, bool big_endian) {
    const bool exif = e.block == TagBlock::exif;
    if (exif && is_xp_tag(e.number)) {
        // Windows' XP tags: UCS-2, little-endian whatever the block's order.
        tag.value = ucs2_text(e.raw, false);
        tag.shown = display_cut(tag.value);
    } else if (exif && e.number == user_comment_tag) {
        tag.value = user_comment_value(e.raw, big_endian);
        tag.shown = display_cut(tag.value);
    } else if (e.formatted) {
        tag.value = table_text(e.full);
        tag.shown = table_text(e.display);
    } else if (e.value_type == std::uint16_t(ValueType::ascii)) {
        // ASCII: the zero bytes that close or pad the text are not part of it.
        tag.value = escaped_text(without_trailing_zeros(e.raw));
        tag.shown = display_cut(tag.value);
    } else if (e.value_type == std::uint16_t(ValueType::undefined)) {
        tag.value = escaped_text(e.raw);
        tag.shown = display_cut(escaped_text(e.full));
    } else {
        // Numbers, code-list meanings and patterns: the decoder's own texts.
        tag.value = table_text(e.full);
        tag.shown = display_cut(table_text(e.display));
    }
}

InfoTag stored_tag(const TImageInfo& info, const TTagEntry& t, const TListedEntry* listed) {
    InfoTag tag;
    tag.name = table_text(t.tag_name);
    tag.caption = table_text(t.caption);
    if (t.tag_number == named_tag_number) {
        // Added by name from a maker-note value: a table text of its own.
        tag.value = tag.shown = table_text(t.value_text);
        return tag;
    }
    tag.number = t.tag_number;
    const TagBlock block = listed ? listed->block : t.origin == 1 ? TagBlock::maker_note : TagBlock::exif;
    const std::string& full = listed && !listed->full_text.empty() ? listed->full_text : t.value_text;
    fill_value_texts(tag,
                     {block, t.tag_number, t.value_type, t.raw_bytes, full, t.value_text,
                      t.formatter != nullptr && interpret_values},
                     info.byte_order_big_endian);
    return tag;
}

InfoTag unstored_tag(const TImageInfo& info, const TListedEntry& listed) {
    InfoTag tag;
    tag.number = listed.tag_number;
    if (!listed.caption.empty()) {
        tag.name = tag.caption = table_text(listed.caption);
    } else {
        char caption[24];
        std::snprintf(caption, sizeof caption, "Unknown (0x%04X)", unsigned(listed.tag_number));
        tag.name = "Unknown";
        tag.caption = caption;
        tag.known = false;
    }
    fill_value_texts(tag,
                     {listed.block, listed.tag_number, listed.value_type, listed.raw_bytes, listed.full_text,
                      listed.full_text, false},
                     info.byte_order_big_endian);
    return tag;
}

// The Exif, GPS and maker-note blocks from the walks' listing. Tags that no
// walk met (added by name while a maker-note value was formatted, or
// derived after the walk) come where they were added: before the next entry
// the listing names, or at the end.
void add_exif_blocks(const TImageInfo& info, std::vector<InfoBlock>& blocks) {
    InfoBlock exif{.title = "Exif", .key = "exif"};
    InfoBlock gps{.title = "GPS", .key = "gps"};
    const std::string maker = maker_name(info.camera_make);
    InfoBlock note{.title = "Maker note (" + maker + ")", .key = "maker_note", .maker = maker};
    const auto block_of = [&](TagBlock b) -> InfoBlock& {
        return b == TagBlock::gps ? gps : b == TagBlock::maker_note ? note : exif;
    };
    const auto stored = [&](std::size_t index, const TListedEntry* listed) {
        const TTagEntry& t = info.tags[index];
        const TagBlock b = listed ? listed->block : t.origin == 1 ? TagBlock::maker_note : TagBlock::exif;
        block_of(b).tags.push_back(stored_tag(info, t, listed));
    };

    std::size_t next = 0;
    for (const TListedEntry& listed : info.listing) {
        if (listed.tag_index < 0) {
            block_of(listed.block).tags.push_back(unstored_tag(info, listed));
            continue;
        }
        const auto index = std::size_t(listed.tag_index);
        if (index >= info.tags.size()) continue;
        while (next < index) stored(next++, nullptr);
        stored(index, &listed);
        next = std::max(next, index + 1);
    }
    while (next < info.tags.size()) stored(next++, nullptr);

    if (!exif.tags.empty()) blocks.push_back(std::move(exif));
    if (!gps.tags.empty()) blocks.push_back(std::move(gps));
    if (!note.tags.empty()) blocks.push_back(std::move(note));
}

void add_iptc_block(TimgData& data, std::vector<InfoBlock>& blocks) {
    InfoBlock block{.title = "IPTC", .key = "iptc"};
    const TIPTCdata& iptc = *data.iptc();
    for (std::int32_t i = 0; i < iptc.entry_count(); ++i) {
        const TTagEntry e = iptc.entry_at(i);
        InfoTag tag{.number = e.tag_number,
                    .record = std::uint8_t(e.record_number),
                    .name = table_text(e.tag_name),
                    .caption = table_text(e.caption)};
        tag.value = tag.shown = escaped_text(e.value_text);
        block.tags.push_back(std::move(tag));
    }
    blocks.push_back(std::move(block));
}

void add_comment_block(const tSection& comment, std::vector<InfoBlock>& blocks) {
    // Content: the two length bytes, then the comment, often closed by zero bytes.
    InfoTag tag{.name = "Comment", .caption = "Comment"};
    tag.value = tag.shown = escaped_text(without_trailing_zeros(std::string_view(comment.content).substr(2)));
    blocks.push_back(InfoBlock{.title = "Comment", .key = "comment", .tags = {std::move(tag)}});
}

std::size_t hidden_count(const InfoBlock& block, const InfoOptions& options) {
    if (options.verbose) return 0;
    std::size_t n = 0;
    for (const InfoTag& tag : block.tags) n += tag.known ? 0 : 1;
    return n;
}

// True when a strip that keeps the options' groups keeps the tag: an Exif
// or GPS tag of a kept group.
bool kept_by(const InfoBlock& block, const InfoTag& tag, const InfoOptions& options) {
    if (!options.keep || !tag.number) return false;
    const auto kept_in = [&](ExifDirectory directory) {
        const std::optional<KeepGroup> group = group_of_tag(directory, *tag.number);
        return group && keeps(options.keep, *group);
    };
    if (block.key == "gps") return kept_in(ExifDirectory::gps);
    if (block.key == "exif") return kept_in(ExifDirectory::ifd0) || kept_in(ExifDirectory::exif);
    return false;
}

void write_blocks(const std::vector<InfoBlock>& blocks, const InfoOptions& options, std::ostream& out) {
    for (const InfoBlock& block : blocks) {
        out << "-- " << block.title << " --\n";
        for (const InfoTag& tag : block.tags)
            if (tag.known || options.verbose)
                out << tag.caption << " = " << tag.shown << (kept_by(block, tag, options) ? "  [kept]" : "") << '\n';
        if (const std::size_t hidden = hidden_count(block, options))
            out << "(" << hidden << " unknown tag" << (hidden == 1 ? "" : "s") << " hidden; --verbose lists them)\n";
    }
}

void write_text(const InfoFile& file, const InfoOptions& options, std::ostream& out) {
    out << "== " << escaped_text(file.path) << " ==\n";
    if (!file.error.empty()) {
        out << "Cannot read: " << file.error << '\n';
        return;
    }
    if (!file.holds_metadata()) {
        out << "No metadata.\n";
        return;
    }
    write_blocks(file.blocks, options, out);
    // A strip of all metadata keeps none of a later picture's tags.
    const InfoOptions no_keep{.json = options.json, .verbose = options.verbose};
    for (const InfoPicture& picture : file.pictures) {
        out << "-- Picture " << picture.number << " --\n";
        write_blocks(picture.blocks, no_keep, out);
    }
}

nlohmann::ordered_json tags_json(const InfoBlock& block, const InfoOptions& options, bool keepable) {
    auto tags = nlohmann::ordered_json::array();
    for (const InfoTag& tag : block.tags) {
        if (!tag.known && !options.verbose) continue;
        nlohmann::ordered_json t;
        if (tag.record) t["record"] = *tag.record;
        t["number"] = tag.number ? nlohmann::ordered_json(*tag.number) : nlohmann::ordered_json();
        t["name"] = tag.name;
        t["caption"] = tag.caption;
        t["value"] = tag.value;
        if (options.keep) t["kept"] = keepable && kept_by(block, tag, options);
        tags.push_back(std::move(t));
    }
    return tags;
}

// The blocks as members of object. keepable is false for a later picture,
// whose tags no strip of all metadata keeps.
void add_blocks_json(const std::vector<InfoBlock>& blocks, const InfoOptions& options, nlohmann::ordered_json& object,
                     bool keepable = true) {
    for (const InfoBlock& block : blocks) {
        if (block.key == "comment") {
            object["comment"] = block.tags.empty() ? std::string() : block.tags.front().value;
        } else if (block.key == "maker_note") {
            object["maker_note"] = {{"maker", block.maker}, {"tags", tags_json(block, options, keepable)}};
        } else {
            object[block.key] = tags_json(block, options, keepable);
        }
    }
}

nlohmann::ordered_json file_json(const InfoFile& file, const InfoOptions& options) {
    nlohmann::ordered_json object;
    object["path"] = escaped_text(file.path);
    if (!file.error.empty()) {
        object["error"] = file.error;
        return object;
    }
    object["metadata"] = file.holds_metadata();
    add_blocks_json(file.blocks, options, object);
    if (file.pictures.empty()) return object;
    auto pictures = nlohmann::ordered_json::array();
    for (const InfoPicture& picture : file.pictures) {
        nlohmann::ordered_json p;
        p["picture"] = picture.number;
        add_blocks_json(picture.blocks, options, p, false);
        pictures.push_back(std::move(p));
    }
    object["pictures"] = std::move(pictures);
    return object;
}

bool holds_exif_block(const std::vector<MetadataBlock>& blocks) {
    return std::any_of(blocks.begin(), blocks.end(),
                       [](const MetadataBlock& b) { return b.kind == MetadataBlock::Kind::exif; });
}

// JPEG files (and files no format recognises) are read by the decoders as a
// strip reads them; the other formats hand their blocks over. A TIFF file's
// survey (its row is one the classic reader also reads) hands over the
// structure of its metadata directories, which the decoders read wherever
// the file holds them (the file itself they read from its first 256 kB
// only, taking IFD0 to start at offset 8); such a file whose survey gives
// none is read as the file.
bool read_by_decoders(const FormatContent& content) {
    const FormatRow* format = content.format;
    if (!format || is_jpeg(format)) return true;
    return format->classic_reader && !holds_exif_block(content.blocks);
}

// A read by the file's name, or, when the name claims another kind than the
// content is, a read of the file's first bytes as that content.
void read_as_its_content(TimgData& data, const std::string& path, const FormatRow* format) {
    const FileKind by_content = !format ? file_kind_of(path) : is_jpeg(format) ? FileKind::jpeg : FileKind::tiff;
    if (file_kind_of(path) == by_content) {
        data.read_metadata(path);
        return;
    }
    constexpr std::size_t read_limit = std::size_t(16) << 20;
    const OpenFile opened = open_regular_file(path);
    FileBytes src(opened.fd.get(), opened.size());
    data.read_bytes(read_bytes(src, 0, read_limit), by_content);
}

// The Exif blocks of a format's blocks, each decoded as a TIFF structure.
void add_exif_of_blocks(const std::vector<MetadataBlock>& found, std::vector<InfoBlock>& blocks) {
    for (const MetadataBlock& b : found) {
        if (b.kind != MetadataBlock::Kind::exif) continue;
        TimgData data(build_traces_and_tags);
        data.read_bytes(first_directory_at_8(b.bytes), FileKind::tiff);
        if (const TImageInfo* exif = data.exif()) add_exif_blocks(*exif, blocks);
    }
}

InfoTag text_tag(const std::string& name, std::string_view value) {
    const std::string escaped = escaped_text(value);
    const std::string caption = escaped_text(name);
    return {.name = caption, .caption = caption, .shown = display_cut(escaped), .value = escaped};
}

// A format's text entries (PNG text chunks) under one heading.
void add_text_block(const std::vector<MetadataBlock>& found, std::vector<InfoBlock>& blocks) {
    InfoBlock block{.title = "Text", .key = "text"};
    for (const MetadataBlock& b : found)
        if (b.kind == MetadataBlock::Kind::text) block.tags.push_back(text_tag(b.key, b.bytes));
    if (!block.tags.empty()) blocks.push_back(std::move(block));
}

// The blocks the decoders read: Exif (with GPS and maker note), IPTC,
// comment.
void add_decoded_blocks(TimgData& data, std::vector<InfoBlock>& blocks) {
    if (const TImageInfo* exif = data.exif()) add_exif_blocks(*exif, blocks);
    if (data.iptc_section) add_iptc_block(data, blocks);
    if (data.comment_section) add_comment_block(*data.comment_section, blocks);
}

// The blocks of one JPEG picture's metadata segments (SOI, then the
// segments the decoders take), wherever its header held them.
void add_picture_blocks(const std::string& segments, std::vector<InfoBlock>& blocks) {
    TimgData data(build_traces_and_tags);
    data.read_bytes(segments, FileKind::jpeg);
    add_decoded_blocks(data, blocks);
}

// True when an Exif block of blocks shows the tag.
bool shown_in_exif(const std::vector<InfoBlock>& blocks, std::uint16_t number) {
    return std::any_of(blocks.begin(), blocks.end(), [&](const InfoBlock& b) {
        return b.key == "exif" &&
               std::any_of(b.tags.begin(), b.tags.end(), [&](const InfoTag& t) { return t.number == number; });
    });
}

// A TIFF file's text tags that no Exif block shows (a later page's, or all
// of them when the file's directories could not be read as one Exif block),
// under the heading "Text", named as the Exif table names them ("Document
// Name"; "Document Name (page 2)" for a later page).
void add_tiff_text_block(const std::vector<TiffTextTag>& tags, std::vector<InfoBlock>& blocks) {
    fill_captions();
    InfoBlock block{.title = "Text", .key = "text"};
    for (const TiffTextTag& t : tags) {
        if (t.page == 0 && shown_in_exif(blocks, t.tag)) continue;
        const int row = find_row_index(t.tag, exif_tag_table);
        const std::string suffix = t.page > 0 ? " (page " + std::to_string(t.page + 1) + ")" : "";
        InfoTag tag = text_tag("", t.text);
        tag.number = t.tag;
        tag.name = (row >= 0 ? table_text(exif_tag_table[std::size_t(row)].tag_name) : "Unknown") + suffix;
        tag.caption = (row >= 0 ? table_text(exif_tag_table[std::size_t(row)].caption)
                                : "Unknown (" + std::to_string(t.tag) + ")") +
                      suffix;
        block.tags.push_back(std::move(tag));
    }
    if (!block.tags.empty()) blocks.push_back(std::move(block));
}

// The technical metadata that applies a JPEG's gain map (kept by a strip of
// all metadata), under its own heading.
void add_gain_map_block(const std::string& path, std::vector<InfoBlock>& blocks) {
    const OpenFile opened = open_regular_file(path);
    FileBytes src(opened.fd.get(), opened.size());
    InfoBlock block{.title = "Gain map", .key = "gain_map"};
    try {
        for (const auto& [name, value] : gain_map_parameters(src)) block.tags.push_back(text_tag(name, value));
    } catch (const format_error&) {
        // A structure the strip cannot follow has no gain map it would keep.
    }
    if (!block.tags.empty()) blocks.push_back(std::move(block));
}

// A movie's user data and metadata items and timed-metadata tracks under
// one heading; positions also in degrees.
void add_quicktime_block(const std::vector<MetadataBlock>& found, std::vector<InfoBlock>& blocks) {
    InfoBlock block{.title = "QuickTime", .key = "quicktime"};
    for (const MetadataBlock& b : found) {
        if (b.kind != MetadataBlock::Kind::quicktime) continue;
        InfoTag tag = text_tag(b.key, b.bytes);
        if (const std::optional<std::string> degrees = iso6709_degrees(b.bytes))
            tag.value = tag.shown = tag.value + " (" + *degrees + ")";
        block.tags.push_back(std::move(tag));
    }
    if (!block.tags.empty()) blocks.push_back(std::move(block));
}

// One signed number of an ISO 6709 text, from at: its sign, the digits of
// its whole part and its value as written.
struct Iso6709Number {
    int sign = 1;
    std::size_t whole_digits = 0;
    double value = 0;
};

std::optional<Iso6709Number> iso6709_number(std::string_view text, std::size_t& at) {
    if (at >= text.size() || (text[at] != '+' && text[at] != '-')) return std::nullopt;
    Iso6709Number n{.sign = text[at] == '-' ? -1 : 1};
    const std::size_t start = ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    n.whole_digits = at - start;
    if (at < text.size() && text[at] == '.')
        for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9';) ++at;
    if (n.whole_digits == 0) return std::nullopt;
    n.value = std::strtod(std::string(text.substr(start, at - start)).c_str(), nullptr);
    return n;
}

// Degrees from a number written as D, DMM or DMMSS, D having degree_digits
// digits (fewer for degrees alone, as some phones write them).
std::optional<double> iso6709_angle(const Iso6709Number& n, std::size_t degree_digits) {
    double v = n.value;
    if (n.whole_digits == degree_digits + 2)
        v = std::floor(v / 100) + std::fmod(v, 100) / 60;
    else if (n.whole_digits == degree_digits + 4)
        v = std::floor(v / 10000) + std::floor(std::fmod(v, 10000) / 100) / 60 + std::fmod(v, 100) / 3600;
    else if (n.whole_digits > degree_digits)
        return std::nullopt;
    return v;
}

// A number with up to four decimals, trailing zeros left out.
std::string short_number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", v);
    std::string out = text;
    while (out.back() == '0') out.pop_back();
    if (out.back() == '.') out.pop_back();
    return out == "-0" ? "0" : out;
}

// The properties of every XMP packet, as "prefix:Name = value" lines.
void add_xmp_block(const std::vector<MetadataBlock>& found, std::vector<InfoBlock>& blocks) {
    InfoBlock block{.title = "XMP", .key = "xmp"};
    for (const MetadataBlock& b : found) {
        if (b.kind != MetadataBlock::Kind::xmp) continue;
        try {
            for (const XmpProperty& p : read_xmp_properties(b.bytes)) block.tags.push_back(text_tag(p.name, p.value));
        } catch (const format_error& e) {
            // A packet that does not parse is reported in its place.
            block.tags.push_back(text_tag("(unreadable packet)", e.what()));
        }
    }
    if (!block.tags.empty()) blocks.push_back(std::move(block));
}

}  // namespace

std::string escaped_text(std::string_view bytes) { return escaped_utf8(bytes); }

std::optional<std::string> iso6709_degrees(std::string_view text) {
    std::size_t at = 0;
    const std::optional<Iso6709Number> lat = iso6709_number(text, at);
    const std::optional<Iso6709Number> lon = iso6709_number(text, at);
    if (!lat || !lon) return std::nullopt;
    std::optional<Iso6709Number> altitude;
    if (at < text.size() && text[at] != '/') altitude = iso6709_number(text, at);
    const bool closed = at + 1 == text.size() && text[at] == '/';
    const std::optional<double> lat_degrees = iso6709_angle(*lat, 2);
    const std::optional<double> lon_degrees = iso6709_angle(*lon, 3);
    if (!closed || !lat_degrees || !lon_degrees || *lat_degrees > 90 || *lon_degrees > 180) return std::nullopt;
    std::string out = short_number(*lat_degrees) + (lat->sign < 0 ? " S, " : " N, ") + short_number(*lon_degrees) +
                      (lon->sign < 0 ? " W" : " E");
    if (altitude) out += ", " + short_number(altitude->sign * altitude->value) + " m";
    return out;
}

std::string table_text(std::string_view bytes) {
    std::string out;
    for (const char ch : bytes) {
        const auto b = std::uint8_t(ch);
        if (b == '\\')
            out += "\\\\";
        else if (is_printable(b))
            append_utf8(out, b);  // Latin-1 is the first 256 code points
        else
            append_byte_escape(out, b);
    }
    return out;
}

std::string ucs2_text(std::string_view bytes, bool big_endian) {
    const auto unit_at = [&](std::size_t i) {
        const auto a = std::uint8_t(bytes[i]), b = std::uint8_t(bytes[i + 1]);
        return char16_t(big_endian ? (a << 8) | b : (b << 8) | a);
    };
    std::string out;
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        const char16_t u = unit_at(i);
        if (u == 0) return out;
        char32_t c = u;
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
            const char16_t low = unit_at(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        if (c >= 0xD800 && c <= 0xDFFF) {
            append_byte_escape(out, std::uint8_t(bytes[i]));
            append_byte_escape(out, std::uint8_t(bytes[i + 1]));
            continue;
        }
        std::string one;
        append_utf8(one, c);
        out += escaped_text(one);
    }
    if (i < bytes.size()) append_byte_escape(out, std::uint8_t(bytes[i]));
    return out;
}

std::string user_comment_value(std::string_view raw, bool big_endian) {
    if (raw.size() < 8) return escaped_text(ascii::trimmed(std::string(raw)));
    std::string_view body = raw.substr(8);
    if (raw.substr(0, 8) == std::string_view("UNICODE\0", 8)) {
        if (body.starts_with("\xFE\xFF") || body.starts_with("\xFF\xFE")) {
            big_endian = body[0] == '\xFE';
            body.remove_prefix(2);
        }
        return trimmed_blanks(ucs2_text(body, big_endian));
    }
    // ASCII, JIS (shown byte by byte) or undefined (often UTF-8 in practice).
    return escaped_text(ascii::trimmed(std::string(body)));
}

std::string display_cut(const std::string& escaped, std::size_t max_characters) {
    std::size_t i = 0;
    for (std::size_t count = 0; i < escaped.size() && count < max_characters; ++count) {
        const auto b = std::uint8_t(escaped[i]);
        if (b == '\\')
            i += i + 1 < escaped.size() && escaped[i + 1] == 'x' ? 4 : 2;
        else
            i += b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    }
    return escaped.substr(0, std::min(i, escaped.size()));
}

InfoFile collect_info(const std::string& path) {
    InfoFile file{.path = path};
    file.error = unreadable_reason(path);
    if (!file.error.empty()) return file;

    const FormatContent content = read_format_content(path);
    if (!content.format && !has_raw_camera_name(path)) {
        // Content no row reads is never shown as holding nothing: it gets
        // the words a check gives it.
        if (file_kind_of(path) != FileKind::jpeg) {
            file.error = unreadable_content_reason(path);
            return file;
        }
        try {
            survey_metadata(path);
        } catch (const format_error& e) {
            file.error = e.what();
            return file;
        }
    }
    if (read_by_decoders(content)) {
        TimgData data(build_traces_and_tags);
        read_as_its_content(data, path, content.format);
        if (!data.holds_metadata() && data.error_text == illegal_construction_text) {
            file.error = "Cannot be opened";
            return file;
        }
        if (content.jpeg_pictures.empty())
            add_decoded_blocks(data, file.blocks);
        else
            add_picture_blocks(content.jpeg_pictures.front().segments, file.blocks);
    } else if (!content.structure_error.empty()) {
        file.error = content.structure_error;
        return file;
    } else {
        add_exif_of_blocks(content.blocks, file.blocks);
        add_text_block(content.blocks, file.blocks);
        add_quicktime_block(content.blocks, file.blocks);
    }
    add_tiff_text_block(content.tiff_text_tags, file.blocks);
    add_xmp_block(content.blocks, file.blocks);
    if (content.format && is_jpeg(content.format)) add_gain_map_block(path, file.blocks);
    for (std::size_t k = 1; k < content.jpeg_pictures.size(); ++k) {
        InfoPicture picture{.number = int(k + 1)};
        add_picture_blocks(content.jpeg_pictures[k].segments, picture.blocks);
        add_xmp_block(content.jpeg_pictures[k].xmp, picture.blocks);
        if (!picture.blocks.empty()) file.pictures.push_back(std::move(picture));
    }
    return file;
}

InfoFile read_info(const std::string& path) {
    try {
        return collect_info(path);
    } catch (const std::exception& e) {
        // The file's outermost handler: anything the read did not expect
        // becomes the file's error.
        return InfoFile{.path = path, .error = e.what()};
    }
}

std::string info_json_entry(const InfoFile& file, const InfoOptions& options) {
    return file_json(file, options).dump(2);
}

namespace {

// Writes the report of the files that next hands over, one after another,
// until it hands over none.
int write_report(const std::function<std::optional<InfoFile>()>& next, const InfoOptions& options, std::ostream& out) {
    int status = 0;
    if (options.json) out << "[";
    bool first = true;
    while (const std::optional<InfoFile> file = next()) {
        if (!file->error.empty()) status = 1;
        if (options.json) {
            out << (first ? "\n" : ",\n") << info_json_entry(*file, options);
        } else {
            write_text(*file, options, out);
        }
        first = false;
    }
    if (options.json) out << "\n]\n";
    out << std::flush;
    return status;
}

}  // namespace

int write_info_report(const std::vector<std::string>& paths, const InfoOptions& options, std::ostream& out,
                      const std::function<bool()>& stop) {
    std::size_t next = 0;
    return write_report(
        [&]() -> std::optional<InfoFile> {
            if (next == paths.size() || (stop && stop())) return std::nullopt;
            return read_info(paths[next++]);
        },
        options, out);
}

int write_info_files(const std::vector<InfoFile>& files, const InfoOptions& options, std::ostream& out) {
    std::size_t next = 0;
    return write_report(
        [&]() -> std::optional<InfoFile> {
            if (next == files.size()) return std::nullopt;
            return files[next++];
        },
        options, out);
}

}  // namespace pixelvane
