/*
 * Sorts the segments in front of a JPEG's image data into kinds of metadata and decides which of
 * them the copy keeps. SegmentClassifier::classify goes by the marker first and then by the
 * signature that opens the payload; an APP13 payload is walked resource by resource, and an Exif
 * payload is read for its orientation. The classifier remembers whether an ICC profile or a
 * Photoshop block has gone by, and that decides the kind a later Exif segment gets. Segments must
 * therefore come in file order, with a fresh classifier for each file.
 */
#include "formats/jpeg/segment_kinds.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "formats/common/exif_orientation.h"
#include "formats/jpeg/markers.h"

namespace pixelvane {

namespace {

using namespace jpeg_marker;

// The signatures that open an APPn payload.
constexpr std::string_view jfif_signature("JFIF\0", 5);
// The length is spelled out so that the closing 00 is part of the view; without it the view would
// end before the 00, and a longer word with the same start would match too.
constexpr std::string_view jfxx_signature("JFXX\0", 5);
constexpr std::string_view exif_signature("Exif\0", 5);
constexpr std::string_view xmp_signature("http://ns.adobe.com/xap/1.0/\0", 29);
constexpr std::string_view extended_xmp_signature("http://ns.adobe.com/xmp/extension/\0", 35);
constexpr std::string_view icc_signature("ICC_PROFILE\0", 12);
constexpr std::string_view flashpix_signature("FPXR");
constexpr std::string_view mpf_signature("MPF\0", 4);
constexpr std::string_view adobe_signature("Adobe");
constexpr std::string_view photoshop_signature("Photoshop 3.0\0", 14);

// An Exif payload: "Exif" 00 00, then the TIFF structure.
constexpr std::size_t exif_header_size = 6;

// Photoshop image resources in an APP13 "Photoshop 3.0" 00 block: "8BIM",
// resource id (2), a Pascal name padded to an even size, data size (4), the
// data padded to an even size. Resource 0x0404 holds the IPTC record.
constexpr std::string_view resource_signature("8BIM");
constexpr std::size_t resource_id_at = 4;
constexpr std::size_t resource_name_at = 6;
constexpr std::size_t data_size_field = 4;
constexpr std::size_t min_resource_size = 12;  // signature, id, empty name, data size
constexpr unsigned iptc_resource_id = 0x0404;

// Goes through uint8_t because char may be signed: a byte of 0x80 or more would otherwise turn
// negative and spoil the shifts and ORs below. The index is not checked here, so callers test the
// bounds first.
std::uint8_t u8(std::string_view v, std::size_t i) { return std::uint8_t(v[i]); }

// Rounds up to an even number: 5 gives 6, 6 stays 6.
std::size_t even(std::size_t size) { return (size + 1) & ~std::size_t(1); }

// Collects one kind bit per resource found, so an APP13 segment can hold IPTC and other Photoshop
// data at once. application_data comes back only when the signature is missing, and classify
// relies on that.
KindSet photoshop_kinds(std::string_view payload) {
    if (!payload.starts_with(photoshop_signature)) return kind_bit(MetadataKind::application_data);
    KindSet kinds = 0;
    std::size_t pos = photoshop_signature.size();
    // Twelve bytes left are enough to read the id and the name's length byte, but not the data
    // size of a resource with a longer name, which is tested once its place is known.
    while (pos + min_resource_size <= payload.size() &&
           payload.substr(pos, resource_signature.size()) == resource_signature) {
        const unsigned id = unsigned(u8(payload, pos + resource_id_at)) << 8 | u8(payload, pos + resource_id_at + 1);
        // The name's length byte and its text, padded to an even size.
        const std::size_t name_size = even(std::size_t(u8(payload, pos + resource_name_at)) + 1);
        // An empty name takes 2 bytes, so the data size is at pos + 8; a name of 4 characters
        // takes 5, padded to 6, which puts it at pos + 12.
        const std::size_t size_at = pos + resource_name_at + name_size;
        if (size_at + data_size_field > payload.size()) break;
        const std::size_t data_size = std::size_t(u8(payload, size_at)) << 24 |
                                      std::size_t(u8(payload, size_at + 1)) << 16 |
                                      std::size_t(u8(payload, size_at + 2)) << 8 | u8(payload, size_at + 3);
        // Noted before the data size is tested, so an IPTC record that is cut short still counts
        // as IPTC.
        kinds |= kind_bit(id == iptc_resource_id ? MetadataKind::iptc : MetadataKind::photoshop_block);
        // Keeps a huge size out of the sum below, which could wrap where size_t has 32 bits. pos
        // stays at this resource, so the check after the loop adds photoshop_block as well.
        if (data_size > payload.size()) break;
        pos = size_at + data_size_field + even(data_size);
    }
    // What could not be walked as resources, unless it is zero padding.
    if (pos < payload.size() && payload.find_first_not_of('\0', pos) != std::string_view::npos)
        kinds |= kind_bit(MetadataKind::photoshop_block);
    // A bare signature, or one followed only by zeros, still counts as a Photoshop block, so the
    // result is never 0.
    return kinds ? kinds : kind_bit(MetadataKind::photoshop_block);
}

struct ExifOrientation {
    int value = 0;
    bool only = false;  // the directory holds nothing else, as the strip writes it
};

ExifOrientation read_orientation(std::string_view payload) {
    // The Exif signature is matched on 5 bytes but the header has 6; the min keeps substr from
    // throwing on a 5-byte payload.
    const std::string_view tiff = payload.substr(std::min(exif_header_size, payload.size()));
    return {tiff_orientation(tiff), is_orientation_only(tiff)};
}

}  // namespace

// Indexed by the enum's value, so the names must stand in the order of MetadataKind. The assertion
// catches a missing name, not two that are swapped.
const char* kind_name(MetadataKind kind) {
    // clang-format off
    static constexpr const char* names[] = {
        "Exif",
        "Exif behind the ICC profile",
        "Exif behind the IPTC block",
        "Exif behind the Photoshop block",
        "XMP",
        "IPTC",
        "Photoshop block",
        "comment",
        "JFIF thumbnail",
        "JFXX thumbnail",
        "FlashPix",
        "multi-picture data",
        "application data",
        "data after the image",
    };
    // clang-format on
    static_assert(std::size(names) == metadata_kind_count);
    return names[unsigned(kind)];
}

SegmentVerdict SegmentClassifier::classify(const HeaderSegment& segment) {
    SegmentVerdict v;
    const std::string_view p = segment.payload();
    // Sets only the kind: keep stays false, and an orientation already stored in v is returned
    // with it.
    const auto drop = [&v](MetadataKind kind) {
        v.kinds = kind_bit(kind);
        return v;
    };
    switch (segment.marker) {
        case app0:
            if (p.starts_with(jfif_signature)) {
                v.keep = v.jfif = true;
                // The one case that is both kept and reported: the segment stays, and only its
                // thumbnail is metadata.
                if (p.size() > jfif_fixed_size) v.kinds = kind_bit(MetadataKind::jfif_thumbnail);
                return v;
            }
            return drop(p.starts_with(jfxx_signature) ? MetadataKind::jfxx_thumbnail : MetadataKind::application_data);
        case app1:
            if (p.starts_with(exif_signature)) {
                const ExifOrientation o = read_orientation(p);
                v.orientation = o.value;
                v.orientation_only = o.only;
                if (o.only) return v;
                // The ICC profile wins over APP13, and IPTC over other Photoshop data: with both a
                // profile and an IPTC block in front, the kind is exif_behind_icc.
                return drop(after_icc_                                       ? MetadataKind::exif_behind_icc
                            : (app13_before_ & kind_bit(MetadataKind::iptc)) ? MetadataKind::exif_behind_iptc
                            : app13_before_                                  ? MetadataKind::exif_behind_photoshop
                                                                             : MetadataKind::exif);
            }
            if (p.starts_with(xmp_signature) || p.starts_with(extended_xmp_signature)) return drop(MetadataKind::xmp);
            return drop(MetadataKind::application_data);
        case app2:
            if (p.starts_with(icc_signature)) {
                after_icc_ = true;
                v.keep = true;
                return v;
            }
            if (p.starts_with(flashpix_signature)) return drop(MetadataKind::flashpix);
            if (p.starts_with(mpf_signature)) return drop(MetadataKind::multi_picture);
            return drop(MetadataKind::application_data);
        case app13:
            v.kinds = photoshop_kinds(p);
            // An APP13 without the Photoshop signature leaves no trace here, so it does not change
            // how a later Exif segment is named.
            if (!(v.kinds & kind_bit(MetadataKind::application_data))) app13_before_ |= v.kinds;
            return v;
        case app14:
            // Decoders take the colour transform from the Adobe segment; without it, CMYK or RGB
            // pictures could come out in wrong colours.
            if (p.starts_with(adobe_signature)) {
                v.keep = true;
                return v;
            }
            return drop(MetadataKind::application_data);
        case com:
            return drop(MetadataKind::comment);
        default:
            // Any other APPn is application data; everything else (tables, frame
            // headers, restart intervals, DNL, and the markers libjpeg itself
            // refuses) belongs to the picture and is kept.
            if (segment.marker > app0 && segment.marker <= app15) return drop(MetadataKind::application_data);
            v.keep = true;
            return v;
    }
}

}  // namespace pixelvane
