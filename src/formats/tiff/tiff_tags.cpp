#include "formats/tiff/tiff_tags.h"

#include <iterator>

namespace pixelvane {

namespace {

struct KeptRow {
    std::uint16_t tag;
    std::string_view name;
};

// What a decoder needs to turn the strips or tiles of a page into the same
// pixels, and what says how to show them. T4Options, T6Options and Indexed
// change how fax-coded and palette pages decode, so they stay with the
// others.
// clang-format off
constexpr KeptRow kept_rows[] = {
    {.tag = 254,   .name = "NewSubfileType"},
    {.tag = 255,   .name = "SubfileType"},
    {.tag = 256,   .name = "ImageWidth"},
    {.tag = 257,   .name = "ImageLength"},
    {.tag = 258,   .name = "BitsPerSample"},
    {.tag = 259,   .name = "Compression"},
    {.tag = 262,   .name = "PhotometricInterpretation"},
    {.tag = 263,   .name = "Threshholding"},
    {.tag = 266,   .name = "FillOrder"},
    {.tag = 273,   .name = "StripOffsets"},
    {.tag = 274,   .name = "Orientation"},
    {.tag = 277,   .name = "SamplesPerPixel"},
    {.tag = 278,   .name = "RowsPerStrip"},
    {.tag = 279,   .name = "StripByteCounts"},
    {.tag = 282,   .name = "XResolution"},
    {.tag = 283,   .name = "YResolution"},
    {.tag = 284,   .name = "PlanarConfiguration"},
    {.tag = 292,   .name = "T4Options"},
    {.tag = 293,   .name = "T6Options"},
    {.tag = 296,   .name = "ResolutionUnit"},
    {.tag = 301,   .name = "TransferFunction"},
    {.tag = 317,   .name = "Predictor"},
    {.tag = 318,   .name = "WhitePoint"},
    {.tag = 319,   .name = "PrimaryChromaticities"},
    {.tag = 320,   .name = "ColorMap"},
    {.tag = 321,   .name = "HalftoneHints"},
    {.tag = 322,   .name = "TileWidth"},
    {.tag = 323,   .name = "TileLength"},
    {.tag = 324,   .name = "TileOffsets"},
    {.tag = 325,   .name = "TileByteCounts"},
    {.tag = 332,   .name = "InkSet"},
    {.tag = 338,   .name = "ExtraSamples"},
    {.tag = 339,   .name = "SampleFormat"},
    {.tag = 340,   .name = "SMinSampleValue"},
    {.tag = 341,   .name = "SMaxSampleValue"},
    {.tag = 346,   .name = "Indexed"},
    {.tag = 347,   .name = "JPEGTables"},
    {.tag = 529,   .name = "YCbCrCoefficients"},
    {.tag = 530,   .name = "YCbCrSubSampling"},
    {.tag = 531,   .name = "YCbCrPositioning"},
    {.tag = 532,   .name = "ReferenceBlackWhite"},
    {.tag = 34675, .name = "ICCProfile"},
};
// clang-format on
static_assert(std::size(kept_rows) == 42);

struct KindRow {
    std::uint16_t tag;
    std::string_view kind;
};

// The dropped tags the survey names; any other dropped tag is "other tags".
// clang-format off
constexpr KindRow kind_rows[] = {
    {.tag = 34665, .kind = "Exif"},             // ExifIFD pointer
    {.tag = 40965, .kind = "Exif"},             // InteropIFD pointer
    {.tag = 34853, .kind = "GPS"},              // GPSInfo pointer
    {.tag = 700,   .kind = "XMP"},
    {.tag = 33723, .kind = "IPTC"},
    {.tag = 34377, .kind = "Photoshop block"},  // Photoshop image resources
    {.tag = 269,   .kind = "text tags"},        // DocumentName
    {.tag = 270,   .kind = "text tags"},        // ImageDescription
    {.tag = 271,   .kind = "text tags"},        // Make
    {.tag = 272,   .kind = "text tags"},        // Model
    {.tag = 285,   .kind = "text tags"},        // PageName
    {.tag = 305,   .kind = "text tags"},        // Software
    {.tag = 306,   .kind = "text tags"},        // DateTime
    {.tag = 315,   .kind = "text tags"},        // Artist
    {.tag = 316,   .kind = "text tags"},        // HostComputer
    {.tag = 33432, .kind = "text tags"},        // Copyright
};
// clang-format on
static_assert(std::size(kind_rows) == 16);

constexpr std::string_view other_tags = "other tags";

struct NoteRow {
    std::uint16_t tag;
    std::string_view note;
};

// clang-format off
constexpr NoteRow note_rows[] = {
    {.tag = 330,   .note = "dropped: preview sub-images (SubIFDs)"},
    {.tag = 37724, .note = "dropped: Photoshop layer data (ImageSourceData)"},
};
// clang-format on
static_assert(std::size(note_rows) == 2);

}  // namespace

bool is_kept_tag(std::uint16_t tag) {
    for (const KeptRow& row : kept_rows)
        if (row.tag == tag) return true;
    return false;
}

std::string_view dropped_kind(std::uint16_t tag) {
    for (const KindRow& row : kind_rows)
        if (row.tag == tag) return row.kind;
    return other_tags;
}

std::string_view dropped_note(std::uint16_t tag) {
    for (const NoteRow& row : note_rows)
        if (row.tag == tag) return row.note;
    return {};
}

}  // namespace pixelvane
