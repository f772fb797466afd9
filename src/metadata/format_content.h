#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/byte_source.h"
#include "formats/format.h"

namespace pixelvane {

// One picture of a JPEG file as the decoders read it: SOI, then the
// segments the reader takes (the first Exif APP1, the first APP13, the last
// COM), in file order, wherever in the picture's header they sit; and the
// picture's XMP packets.
struct JpegPictureMetadata {
    std::string segments{};
    std::vector<MetadataBlock> xmp{};
};

// A text tag of a TIFF page (ImageDescription, DocumentName, Software ...)
// and its text, without the zero bytes that close it.
struct TiffTextTag {
    int page = 0;  // 0 for IFD0
    std::uint16_t tag = 0;
    std::string text{};
};

// A file's format as its first bytes tell, and the metadata blocks that
// format's survey finds in it.
struct FormatContent {
    const FormatRow* format = nullptr;  // null when no format recognises the file
    std::vector<MetadataBlock> blocks{};
    // Why the format's survey could not follow the file; empty when it could.
    std::string structure_error{};
    // A JPEG file's pictures: the primary one, then each picture after it
    // that a strip of all metadata keeps (a gain map, the other pictures of
    // a stereo pair). Empty when the header cannot be followed.
    std::vector<JpegPictureMetadata> jpeg_pictures{};
    // A TIFF file's text tags, page by page, as far as its page chain can
    // be followed.
    std::vector<TiffTextTag> tiff_text_tags{};
};

// Reads the file at path. Throws io_error when it cannot be opened or read
// (or is not a regular file); a structure the survey cannot follow is told
// in structure_error.
FormatContent read_format_content(const std::string& path);

// The metadata of the JPEG picture src holds (its SOI at offset 0). Throws
// format_error when its header cannot be followed, io_error when a read
// fails.
JpegPictureMetadata read_jpeg_picture_metadata(ByteSource& src);

// The pictures of a JPEG file as read_format_content gives them.
std::vector<JpegPictureMetadata> read_jpeg_pictures(ByteSource& src);

// The text tags of a TIFF file's pages (the tags a strip drops as "text
// tags"). A page chain that cannot be followed gives the tags of the pages
// before the damage; a value that cannot be read is left out.
std::vector<TiffTextTag> read_tiff_text_tags(ByteSource& src);

}  // namespace pixelvane
