/*
 * Strips a JPEG in two passes: a plan made by reading the source, then a copy written from that
 * plan. Planning walks the header, finds the end of the image data, then decides on the appended
 * pictures and on the segments that depend on them. Writing walks the source header again and
 * replaces segments by their source offset, so the source must be the same in both passes. The
 * plan's header_size must equal the bytes the header writer puts out, because index offsets and
 * the final check rest on it.
 */
#include "formats/jpeg/all_metadata_strip.h"

#include <algorithm>

#include "base/format_error.h"
#include "formats/common/exif_orientation.h"
#include "formats/common/xmp/xmp_filter.h"
#include "formats/jpeg/markers.h"
#include "formats/jpeg/multi_picture.h"

namespace pixelvane {

namespace {

using namespace jpeg_marker;

constexpr std::string_view start_of_image("\xFF\xD8", 2);
constexpr std::string_view end_of_image("\xFF\xD9", 2);
// A segment's length counts its own two bytes and the payload.
constexpr std::size_t length_field_size = 2;
// The last of the fixed JFIF fields: the thumbnail's width and height.
constexpr std::size_t thumbnail_size_fields = 2;
// The largest payload of a segment: its length field counts itself.
constexpr std::size_t max_payload = 0xFFFF - 2;
// The length is given because the text holds NULs; without it the view would end after four
// characters.
constexpr std::string_view exif_header("Exif\0\0", 6);

}  // namespace

// Keeps the fixed fields up to the thumbnail size, sets that size to 0 by 0 and leaves out the
// pixels after it. A payload too short to hold the fixed fields comes back unchanged.
std::string jfif_without_thumbnail(const HeaderSegment& s) {
    const std::string_view p = s.payload();
    if (p.size() < jfif_fixed_size) return std::string(s.bytes);
    // The high length byte is written as 0, so the fixed fields and the length field together must
    // stay below 256 bytes.
    std::string out{char(fill), char(app0), 0, char(jfif_fixed_size + length_field_size)};
    out += p.substr(0, jfif_fixed_size - thumbnail_size_fields);
    out += std::string(thumbnail_size_fields, '\0');
    return out;
}

namespace {

// Must agree byte for byte with what write_header puts out for the same verdict, since scan_header
// adds these sizes up before anything is written.
std::int64_t written_size(const HeaderSegment& s, const SegmentVerdict& v) {
    if (!v.keep) return 0;
    return v.jfif ? std::int64_t(jfif_without_thumbnail(s).size()) : std::int64_t(s.bytes.size());
}

}  // namespace

// The six header bytes count towards the limit, so the TIFF data may have at most 65,527 bytes.
// Example: 300 bytes of TIFF give a payload of 306 and a length of 308, written high byte first as
// 01 34.
std::string exif_app1(std::string_view tiff) {
    const std::string payload = std::string(exif_header) + std::string(tiff);
    if (payload.size() > max_payload) fail_format("the Exif to keep does not fit in one segment");
    const std::size_t length = payload.size() + length_field_size;
    return std::string{char(fill), char(app1), char(length >> 8), char(length & 0xFF)} + payload;
}

std::string orientation_exif(int orientation) { return exif_app1(orientation_tiff(orientation)); }

std::int64_t FullStripPlan::output_size() const {
    std::int64_t size = primary_size();
    for (const AppendedPicture& p : pictures) size += p.output_size();
    return size;
}

namespace {

// FF, the marker code and the length before a segment's payload.
constexpr std::size_t segment_header_size = 4;
constexpr std::string_view motion_photo_note = "dropped: motion photo video";
constexpr std::string_view after_image_note = "dropped: data after the image";
constexpr std::string_view headroom_note = "dropped: HDR headroom from the maker note";

// A segment of the primary picture whose fate waits for what follows its
// EOI: the XMP, the MPF index, an ISO 21496-1 segment.
struct HeldSegment {
    // The key under which a replacement is entered in the plan's rewritten list.
    std::int64_t start = 0;
    // Together with mpf_origin_in_segment, the point from which the picture index counts its
    // offsets.
    std::int64_t marker_at = 0;
    std::string bytes{};
    KindSet kinds = 0;
};

// Only the first XMP and the first index are held, while ISO segments are all held. Later XMP and
// index segments go by the classifier's verdict like the rest of the header.
struct HeldSegments {
    std::optional<HeldSegment> xmp;
    std::optional<HeldSegment> mpf;
    std::vector<HeldSegment> iso;
    bool motion_photo = false;
    bool apple_maker_note = false;
};

// Where the header writer put things.
struct HeaderLayout {
    std::int64_t sos = 0;      // the source's SOS
    std::int64_t mpf_at = -1;  // the copy's offset of the MPF segment
};

// Null means that the segment has no replacement, so the classifier's verdict decides.
const std::string* rewritten_at(const FullStripPlan& plan, std::int64_t start) {
    for (const auto& [at, bytes] : plan.rewritten)
        if (at == start) return &bytes;
    return nullptr;
}

// The writable twin, used to exchange the provisional index for the final one.
std::string* rewritten_at(FullStripPlan& plan, std::int64_t start) {
    for (auto& [at, bytes] : plan.rewritten)
        if (at == start) return &bytes;
    return nullptr;
}

// Writes everything before the SOS. It also serves as a measuring run with a counting sink: given
// mpf_start, it reports where the index segment lands in the copy.
HeaderLayout write_header(ByteSource& src, const FullStripPlan& plan, ByteSink& out,
                          std::optional<std::int64_t> mpf_start) {
    HeaderLayout layout;
    std::int64_t written = 0;
    const auto put = [&](std::string_view bytes) {
        out.write(bytes);
        written += std::int64_t(bytes.size());
    };
    put(start_of_image);
    const std::string& exif = plan.exif_segment;
    bool exif_due = !exif.empty();
    // Without a JFIF segment the Exif comes right after the SOI. With one it waits until the first
    // JFIF segment is written, which keeps JFIF in front.
    if (exif_due && !plan.has_jfif) {
        put(exif);
        exif_due = false;
    }
    SegmentClassifier classifier;
    layout.sos = walk_header(src, [&](const HeaderSegment& s) {
        // The classifier sees each segment, replaced ones too, so that it gets the same sequence
        // here as in scan_header.
        const SegmentVerdict v = classifier.classify(s);
        if (const std::string* instead = rewritten_at(plan, s.start)) {
            // Taken before the segment is written, so this is the offset of its first byte.
            if (mpf_start && s.start == *mpf_start) layout.mpf_at = written;
            put(*instead);
            return;
        }
        if (!v.keep) return;
        if (!v.jfif) {
            put(s.bytes);
            return;
        }
        put(jfif_without_thumbnail(s));
        if (exif_due) put(exif);
        exif_due = false;
    });
    // The SOS must be where planning found it, and a JFIF segment that the Exif waited for must
    // have turned up again; otherwise the two walks read different headers.
    if (layout.sos != plan.image_start || exif_due) fail_format("the file changed while it was stripped");
    return layout;
}

// The bytes are copied, so the held segment does not depend on the view passed to the walk's
// callback.
HeldSegment held(const HeaderSegment& s, const SegmentVerdict& v) {
    return {.start = s.start, .marker_at = s.marker_at, .bytes = std::string(s.bytes), .kinds = v.kinds};
}

// Compared as a prefix, so a read cut short at the end of the file gives false.
bool starts_picture(ByteSource& src, std::int64_t at) {
    return at >= 0 && src.bytes_at(at, start_of_image.size()).starts_with(start_of_image);
}

// Plans the picture at start, or nothing when it cannot be followed: a
// damaged appended picture goes with the other data after the image.
std::optional<AppendedPicture> try_appended_picture(ByteSource& src, std::int64_t start) {
    try {
        return plan_appended_picture(src, start);
    } catch (const format_error&) {
        // Not a picture that can be cleaned: dropped as data after the image.
        return std::nullopt;
    }
}

// The pictures after the primary's EOI that the copy keeps, found by their
// own SOI and EOI: the index's offsets are followed when an SOI is there,
// else the next SOI is taken (writers get the sizes wrong).
std::vector<AppendedPicture> find_appended_pictures(ByteSource& src, const FullStripPlan& plan,
                                                    const HeldSegments& held_segments,
                                                    const std::optional<MpIndex>& index) {
    std::vector<AppendedPicture> kept;
    // The end of the last picture followed. Searches start here, so no picture is taken twice and
    // none is found inside an earlier one.
    std::int64_t cursor = plan.image_end.end;
    if (index) {
        // index is read from the held MPF segment, so held_segments.mpf has a value whenever index
        // has one.
        const std::int64_t origin = held_segments.mpf->marker_at + mpf_origin_in_segment;
        // Entry 0 is the primary picture itself.
        for (std::size_t k = 1; k < index->entries.size() && cursor < src.size(); ++k) {
            const MpEntry& entry = index->entries[k];
            // With an origin of 1,000 and an entry offset of 49,000, an SOI is expected at 50,000.
            // If the cursor is already at 50,200, or no SOI stands there, the next SOI from the
            // cursor is taken instead.
            const std::int64_t expected = origin + std::int64_t(entry.offset);
            std::optional<std::int64_t> start = expected >= cursor && starts_picture(src, expected)
                                                    ? std::optional<std::int64_t>(expected)
                                                    : find_picture_start(src, cursor);
            if (!start) break;
            std::optional<AppendedPicture> picture = try_appended_picture(src, *start);
            // Without this picture's end the cursor cannot move on, so the remaining entries are
            // given up and their bytes count as data after the image.
            if (!picture) break;
            picture->attribute = entry.attribute;
            // The cursor moves past pictures that are not kept too, or the next entry could be
            // matched to one of them.
            cursor = picture->image_end.end;
            if (picture->gain_map || is_multi_frame_picture(entry.attribute)) kept.push_back(std::move(*picture));
        }
        return kept;
    }
    // Without an index, the XMP's container directory names the gain map.
    if (!held_segments.xmp || held_segments.xmp->bytes.find(gain_map_namespace) == std::string::npos) return kept;
    // Just the first SOI after the primary is tried here, and it must turn out to be a gain map.
    const std::optional<std::int64_t> start = find_picture_start(src, cursor);
    if (!start) return kept;
    std::optional<AppendedPicture> picture = try_appended_picture(src, *start);
    if (picture && picture->gain_map) kept.push_back(std::move(*picture));
    return kept;
}

// True when the kept pictures follow the primary's EOI with nothing around
// them.
bool covers_the_rest(ByteSource& src, const FullStripPlan& plan) {
    // With no pictures kept, this is true only if the primary ends exactly at the end of the file.
    std::int64_t at = plan.image_end.end;
    for (const AppendedPicture& p : plan.pictures) {
        if (p.start != at) return false;
        at = p.image_end.end;
    }
    return at == src.size();
}

// An empty result tells the caller to drop the segment. sizes are the pictures' sizes in the copy,
// not in the source.
std::string reduced_primary_xmp(const HeldSegment& xmp, const std::vector<std::int64_t>& sizes) {
    const std::string_view payload =
        std::string_view(xmp.bytes).substr(segment_header_size + xmp_app1_signature.size());
    try {
        return primary_gain_map_xmp(payload, sizes);
    } catch (const format_error&) {
        // An XMP that cannot be read keeps nothing.
        return {};
    }
}

// Settles the held segments and adds those that stay to rewritten and header_size, neither of
// which scan_header did for them. A dropped one gets no entry and counts for nothing, so
// write_header relies on the classifier not keeping it. The index comes last, because its offsets
// depend on the size of everything else in the header.
void plan_held_segments(ByteSource& src, FullStripPlan& plan, const HeldSegments& h,
                        const std::optional<MpIndex>& index) {
    const bool gain_map =
        std::any_of(plan.pictures.begin(), plan.pictures.end(), [](const AppendedPicture& p) { return p.gain_map; });
    std::vector<std::int64_t> sizes;
    for (const AppendedPicture& p : plan.pictures) sizes.push_back(p.output_size());
    if (h.xmp) {
        plan.primary_xmp = gain_map ? reduced_primary_xmp(*h.xmp, sizes) : std::string();
        if (plan.primary_xmp.empty()) {
            plan.removed |= h.xmp->kinds;
        } else {
            std::string segment = xmp_segment(plan.primary_xmp);
            // The kinds count as removed only if the rewritten segment differs from the source's.
            if (segment != h.xmp->bytes) plan.removed |= h.xmp->kinds;
            plan.header_size += std::int64_t(segment.size());
            plan.rewritten.emplace_back(h.xmp->start, std::move(segment));
        }
    }
    for (const HeldSegment& iso : h.iso) {
        if (!gain_map) {
            plan.removed |= iso.kinds;
            continue;
        }
        plan.header_size += std::int64_t(iso.bytes.size());
        // Entered though unchanged: write_header then writes it whatever the verdict, and
        // verify_full_strip accepts such a segment only when it is planned.
        plan.rewritten.emplace_back(iso.start, iso.bytes);
    }
    if (!h.mpf) return;
    if (!index || plan.pictures.empty()) {
        plan.removed |= h.mpf->kinds;
        return;
    }
    // The index's size depends only on its number of entries: the layout is
    // known before the offsets are.
    MpIndex out{.big_endian = index->big_endian};
    out.entries.push_back({.attribute = index->entries.front().attribute});
    for (const AppendedPicture& p : plan.pictures) out.entries.push_back({.attribute = p.attribute});
    // A provisional index with the right number of entries but no real offsets. It must be in the
    // plan before the measuring run, so that the run writes it and notes its place.
    plan.rewritten.emplace_back(h.mpf->start, mp_index_segment(out));
    plan.header_size += std::int64_t(plan.rewritten.back().second.size());
    CountingSink counter;
    const std::int64_t mpf_at = write_header(src, plan, counter, h.mpf->start).mpf_at;
    const std::int64_t origin = mpf_at + mpf_origin_in_segment;
    // primary_size is read only now that header_size includes the index segment too.
    out.entries[0].size = std::uint32_t(plan.primary_size());
    // Example: a primary of 50,000 bytes, pictures of 8,000 and 3,000 and an origin of 1,000 give
    // offsets of 49,000 and 57,000.
    std::int64_t at = plan.primary_size();
    for (std::size_t k = 0; k < plan.pictures.size(); ++k) {
        out.entries[k + 1].size = std::uint32_t(plan.pictures[k].output_size());
        out.entries[k + 1].offset = std::uint32_t(at - origin);
        at += plan.pictures[k].output_size();
    }
    std::string segment = mp_index_segment(out);
    if (segment != h.mpf->bytes) plan.removed |= h.mpf->kinds;
    *rewritten_at(plan, h.mpf->start) = std::move(segment);
}

}  // namespace

namespace {

// What the walk over the header found: the plan as far as the header tells
// it, and the segments whose fate waits for what follows the image data.
struct HeaderScan {
    FullStripPlan plan;
    HeldSegments held;
};

// Adds up header_size for the segments whose fate is clear and sets the others aside. Held
// segments return early, so they add neither size nor removed kinds here.
HeaderScan scan_header(ByteSource& src, const std::optional<std::string>& kept_exif) {
    HeaderScan scan;
    FullStripPlan& plan = scan.plan;
    HeldSegments& h = scan.held;
    SegmentClassifier classifier;
    plan.header_size = std::int64_t(start_of_image.size());
    plan.image_start = walk_header(src, [&](const HeaderSegment& s) {
        const SegmentVerdict v = classifier.classify(s);
        const std::string_view p = s.payload();
        if (s.marker == app1 && p.starts_with(xmp_app1_signature)) {
            // Noted for each XMP segment, also for those after the held one.
            h.motion_photo = h.motion_photo || names_motion_photo(p);
            if (!h.xmp) {
                h.xmp = held(s, v);
                return;
            }
        } else if (s.marker == app2 && p.starts_with(mpf_app2_signature) && !h.mpf) {
            h.mpf = held(s, v);
            return;
        } else if (is_iso_gain_map_segment(s.marker, p)) {
            h.iso.push_back(held(s, v));
            return;
        }
        h.apple_maker_note = h.apple_maker_note || (s.marker == app1 && holds_apple_maker_note(p));
        plan.removed |= v.kinds;
        plan.header_size += written_size(s, v);
        plan.has_jfif = plan.has_jfif || v.jfif;
        // The first segment that gives an orientation wins.
        if (plan.orientation == 0) plan.orientation = v.orientation;
    });
    // An orientation that needs no Exif to carry it is cleared, so no segment is made for it
    // below.
    if (!carries_orientation(plan.orientation)) plan.orientation = 0;
    // Exif handed in by the caller takes the place of the small one that holds just the
    // orientation; the two are not merged.
    if (kept_exif)
        plan.exif_segment = exif_app1(*kept_exif);
    else if (plan.orientation)
        plan.exif_segment = orientation_exif(plan.orientation);
    plan.header_size += std::int64_t(plan.exif_segment.size());
    return scan;
}

// Plans what follows the image data, once its end is known: the appended
// pictures, the held segments, the notes.
void plan_after_image(ByteSource& src, HeaderScan& scan) {
    FullStripPlan& plan = scan.plan;
    const HeldSegments& h = scan.held;
    std::optional<MpIndex> index;
    if (h.mpf) index = read_mp_index(std::string_view(h.mpf->bytes).substr(segment_header_size));
    // From here on, an index that is present has at least a primary entry, which
    // plan_held_segments reads without a check.
    if (index && index->entries.empty()) index.reset();
    // The pictures must be known before the held segments are planned: whether a gain map is among
    // them decides on the XMP and ISO segments, and their sizes go into the index.
    if (plan.image_end.end < src.size()) plan.pictures = find_appended_pictures(src, plan, h, index);
    for (const AppendedPicture& p : plan.pictures) plan.removed |= p.removed;
    plan_held_segments(src, plan, h, index);

    // A picture that was followed but not kept leaves a gap, so it is reported here as well.
    if (!covers_the_rest(src, plan)) {
        plan.removed |= kind_bit(MetadataKind::data_after_image);
        plan.notes.emplace_back(h.motion_photo ? motion_photo_note : after_image_note);
    }
    const bool apple_gain_map = std::any_of(plan.pictures.begin(), plan.pictures.end(), [](const AppendedPicture& p) {
        return p.gain_map && p.xmp.find(apple_gain_map_namespace) != std::string::npos;
    });
    if (apple_gain_map && h.apple_maker_note) plan.notes.emplace_back(headroom_note);
}

// Each header comes from the plan, already cleaned; from the SOS to the picture's end the source
// bytes are copied unchanged.
void write_pictures(const FullStripPlan& plan, ByteSink& out) {
    for (const AppendedPicture& p : plan.pictures) {
        out.write(p.header);
        out.copy_source(p.sos, p.image_end.end);
    }
}

}  // namespace

FullStripPlan plan_full_strip(ByteSource& src, const std::optional<std::string>& kept_exif) {
    HeaderScan scan = scan_header(src, kept_exif);
    scan.plan.image_end = find_image_end(src, scan.plan.image_start);
    plan_after_image(src, scan);
    // The plan is a member of a local, which a return does not move by itself; without std::move
    // it would be copied.
    return std::move(scan.plan);
}

void write_full_strip(ByteSource& src, const FullStripPlan& plan, ByteSink& out) {
    write_header(src, plan, out, std::nullopt);
    out.copy_source(plan.image_start, plan.image_end.end);
    write_pictures(plan, out);
}

namespace {

// Compares whole segments, so one that differs from the plan in a single byte is not accepted. An
// empty exif_segment matches nothing, as a segment has at least its marker.
bool is_planned_segment(const FullStripPlan& plan, std::string_view bytes) {
    if (bytes == plan.exif_segment) return true;
    return std::any_of(plan.rewritten.begin(), plan.rewritten.end(), [&](const auto& r) { return r.second == bytes; });
}

void check_ends_with_eoi(ByteSource& written, std::int64_t end) {
    const std::int64_t tail_at = end - std::int64_t(end_of_image.size());
    if (written.bytes_at(tail_at, end_of_image.size()).substr(0, end_of_image.size()) != end_of_image)
        fail_format("the stripped copy does not end with the end-of-image marker");
}

}  // namespace

// Reads the finished copy anew and holds it against the plan: first the header's segments, then
// the sizes, then the pictures, then the index. The sizes come before the rest because the later
// checks compute their positions from them.
void verify_full_strip(ByteSource& written, const FullStripPlan& plan) {
    SegmentClassifier classifier;
    std::optional<MpIndex> index;
    std::int64_t mpf_origin = 0;
    const std::int64_t sos = walk_header(written, [&](const HeaderSegment& s) {
        const SegmentVerdict v = classifier.classify(s);
        const bool technical = is_iso_gain_map_segment(s.marker, s.payload());
        // ISO gain map segments are tested by name as well, so one that the classifier reports no
        // kinds for must still be in the plan.
        if ((v.kinds != 0 || technical) && !is_planned_segment(plan, s.bytes))
            fail_format("the stripped copy still holds metadata");
        if (s.marker == jpeg_marker::app2 && s.payload().starts_with(mpf_app2_signature)) {
            index = read_mp_index(s.payload());
            mpf_origin = s.marker_at + mpf_origin_in_segment;
        }
    });
    if (sos != plan.header_size || written.size() != plan.output_size())
        fail_format("the stripped copy does not have the expected size");
    // A source image without an EOI is copied as it is, so the marker is asked for only where the
    // source had one.
    if (plan.image_end.eoi) check_ends_with_eoi(written, plan.primary_size());
    std::int64_t at = plan.primary_size();
    for (const AppendedPicture& p : plan.pictures) {
        if (read_bytes(written, at, p.header.size()) != p.header)
            fail_format("the stripped copy does not hold the kept picture where planned");
        at += p.output_size();
        if (p.image_end.eoi) check_ends_with_eoi(written, at);
    }
    if (!index) return;
    // Entry 0 stands for the primary, so the index has one entry more than there are appended
    // pictures, and entry k belongs to pictures[k - 1].
    if (index->entries.size() != plan.pictures.size() + 1 ||
        index->entries.front().size != std::uint32_t(plan.primary_size()))
        fail_format("the stripped copy's picture index does not match its pictures");
    for (std::size_t k = 1; k < index->entries.size(); ++k) {
        // The origin comes from where the index really lies in the copy, so a wrong position from
        // the measuring run shows up here as an offset without an SOI.
        const std::int64_t start = mpf_origin + std::int64_t(index->entries[k].offset);
        if (!written.bytes_at(start, start_of_image.size()).starts_with(start_of_image) ||
            index->entries[k].size != std::uint32_t(plan.pictures[k - 1].output_size()))
            fail_format("the stripped copy's picture index does not point at its pictures");
    }
}

std::string write_full_strip_bytes(std::string_view source, const FullStripPlan& plan) {
    MemoryBytes src(source);
    // The sink takes src to serve copy_source, so src must outlive it.
    StringSink sink(src);
    write_full_strip(src, plan, sink);
    MemoryBytes written(sink.out);
    // Checked before the return, so a copy that fails the check never reaches the caller.
    verify_full_strip(written, plan);
    return std::move(sink.out);
}

}  // namespace pixelvane
