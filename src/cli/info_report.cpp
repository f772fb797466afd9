#include "cli/info_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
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
#include "metadata/exif/image_info.h"
#include "metadata/exif/tag_tables.h"
#include "metadata/exif/value_format.h"
#include "metadata/format_content.h"
#include "metadata/img_data.h"
#include "metadata/iptc/iptc_data.h"
#include "metadata/makernotes/maker_note.h"
#include "metadata/xmp/xmp_packet.h"

namespace pixelvane {

namespace {

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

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
    if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
    if (!S_ISREG(st.st_mode)) return "not a regular file";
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

void write_text(const InfoFile& file, const InfoOptions& options, std::ostream& out) {
    out << "== " << escaped_text(file.path) << " ==\n";
    if (!file.error.empty()) {
        out << "Cannot read: " << file.error << '\n';
        return;
    }
    if (file.blocks.empty()) {
        out << "No metadata.\n";
        return;
    }
    for (const InfoBlock& block : file.blocks) {
        out << "-- " << block.title << " --\n";
        for (const InfoTag& tag : block.tags)
            if (tag.known || options.verbose)
                out << tag.caption << " = " << tag.shown << (kept_by(block, tag, options) ? "  [kept]" : "") << '\n';
        if (const std::size_t hidden = hidden_count(block, options))
            out << "(" << hidden << " unknown tag" << (hidden == 1 ? "" : "s") << " hidden; --verbose lists them)\n";
    }
}

nlohmann::ordered_json tags_json(const InfoBlock& block, const InfoOptions& options) {
    auto tags = nlohmann::ordered_json::array();
    for (const InfoTag& tag : block.tags) {
        if (!tag.known && !options.verbose) continue;
        nlohmann::ordered_json t;
        if (tag.record) t["record"] = *tag.record;
        t["number"] = tag.number ? nlohmann::ordered_json(*tag.number) : nlohmann::ordered_json();
        t["name"] = tag.name;
        t["caption"] = tag.caption;
        t["value"] = tag.value;
        if (options.keep) t["kept"] = kept_by(block, tag, options);
        tags.push_back(std::move(t));
    }
    return tags;
}

nlohmann::ordered_json file_json(const InfoFile& file, const InfoOptions& options) {
    nlohmann::ordered_json object;
    object["path"] = escaped_text(file.path);
    if (!file.error.empty()) {
        object["error"] = file.error;
        return object;
    }
    object["metadata"] = !file.blocks.empty();
    for (const InfoBlock& block : file.blocks) {
        if (block.key == "comment") {
            object["comment"] = block.tags.empty() ? std::string() : block.tags.front().value;
        } else if (block.key == "maker_note") {
            object["maker_note"] = {{"maker", block.maker}, {"tags", tags_json(block, options)}};
        } else {
            object[block.key] = tags_json(block, options);
        }
    }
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
        data.read_bytes(b.bytes, FileKind::tiff);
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
    if (!content.format && file_kind_of(path) == FileKind::other) {
        // Content no row reads is never shown as holding nothing.
        file.error = unreadable_content_reason(path);
        return file;
    }
    if (read_by_decoders(content)) {
        TimgData data(build_traces_and_tags);
        read_as_its_content(data, path, content.format);
        if (!data.holds_metadata() && data.error_text == illegal_construction_text) {
            file.error = "Cannot be opened";
            return file;
        }
        if (const TImageInfo* exif = data.exif()) add_exif_blocks(*exif, file.blocks);
        if (data.iptc_section) add_iptc_block(data, file.blocks);
        if (data.comment_section) add_comment_block(*data.comment_section, file.blocks);
    } else if (!content.structure_error.empty()) {
        file.error = content.structure_error;
        return file;
    } else {
        add_exif_of_blocks(content.blocks, file.blocks);
        add_text_block(content.blocks, file.blocks);
    }
    add_xmp_block(content.blocks, file.blocks);
    if (content.format && is_jpeg(content.format)) add_gain_map_block(path, file.blocks);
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
