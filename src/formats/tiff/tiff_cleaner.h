#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/byte_source.h"
#include "formats/format.h"
#include "formats/tiff/tiff_directory_writer.h"
#include "formats/tiff/tiff_structure.h"

namespace pixelvane {

// A strip or tile: its bytes in the source, and where the copy holds them.
struct DataRun {
    std::int64_t from = 0;
    std::int64_t size = 0;
    std::uint64_t at = 0;
};

// The strips or tiles of one picture the copy keeps: a page, or a sub-image
// of one (a child of the page's directory).
struct PictureData {
    std::size_t page = 0;
    std::optional<std::size_t> sub_image;  // the index into the page's children
    std::size_t offsets_entry = 0;         // the index of its offsets entry
    std::vector<DataRun> runs;             // in the order of its offsets
};

// The copy of a TIFF file: the source's header flavour and byte order, then
// the strips and tiles of every page in page order (each page's followed by
// its kept sub-images'), then each page's directory with its out-of-line
// values, its sub-images' directories and (for the first page, when options
// carry an Exif) its Exif and GPS directories.
struct TiffCleanPlan {
    TiffHeader header;
    std::int64_t source_size = 0;
    std::vector<PlannedDirectory> pages;  // entries sorted, offsets filled in
    std::vector<PictureData> pictures;    // in the order the copy holds their data
    std::uint64_t data_end = 0;           // the end of the image data in the copy
    std::uint64_t output_size = 0;
    std::vector<std::string> dropped_kinds;  // as the survey names them, in file order
    std::vector<std::string> notes;          // "dropped: ..." for losses beyond metadata
    bool carries_exif = false;               // options' Exif adds entries to the first page

    bool changed() const { return !dropped_kinds.empty() || carries_exif; }
};

// Reads the source's page chain and plans the copy. Sub-images (SubIFDs)
// are kept as sort_sub_images says, with their strips or tiles and their own
// tags cleaned as a page's. Throws format_error when the structure cannot be
// followed (sub-images included), a page uses old-style JPEG compression,
// has no strips or tiles or holds a tag it keeps twice, when strips or tiles
// lie outside the file or share bytes, when a classic copy would pass 4 GiB,
// or when options.exif cannot be read.
TiffCleanPlan plan_tiff_clean(ByteSource& src, const CleanOptions& options);

// Writes the planned copy: its own bytes, and the strips and tiles through
// out.copy_source. Throws format_error when the source's size changed.
void write_tiff_clean(ByteSource& src, const TiffCleanPlan& plan, ByteSink& out);

// Checks a written copy against its source: the same flavour and byte order,
// the same pages, each holding exactly the kept tags with the source's values
// (and the carried Exif), strips and tiles byte for byte the source's, no
// dropped tag left. Throws format_error naming what is wrong.
void verify_tiff_clean(ByteSource& source, ByteSource& written, const CleanOptions& options);

// The same check against a plan: the one clean_tiff answered with (made.plan),
// or any other. The source is read only for its strips and tiles.
void verify_tiff_planned(ByteSource& source, ByteSource& written, const CleanResult& made);
void verify_tiff_against_plan(ByteSource& source, ByteSource& written, const TiffCleanPlan& plan);

// The row's clean: refuses raw camera files, plans, and writes the copy when
// there is something to drop, answering with its plan (a TiffCleanPlan).
CleanResult clean_tiff(ByteSource& src, ByteSink& out, const CleanOptions& options);

}  // namespace pixelvane
