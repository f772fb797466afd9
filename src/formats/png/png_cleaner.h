#pragma once

#include "base/byte_source.h"
#include "formats/format.h"

// The metadata cleaner of PNG and APNG files.
//
// The copy keeps, in their order and byte for byte, the chunks that show the
// picture and its animation: IHDR, PLTE, IDAT, IEND, tRNS, cHRM, gAMA, iCCP,
// sBIT, sRGB, cICP, mDCv, cLLi, bKGD, hIST, pHYs, sPLT, acTL, fcTL, fdAT.
// Every other ancillary chunk (eXIf, tEXt, zTXt, iTXt, tIME and any other)
// is dropped wherever it sits, and so are the bytes after IEND. A file with
// an unknown critical chunk is refused.
//
// When the picture's Exif gives an orientation of 2 to 8, the copy carries
// an eXIf chunk holding only that orientation, right after IHDR; an Exif the
// options give takes its place there.
namespace pixelvane::png {

// The kinds a file holds, in these words: "Exif", "XMP", "IPTC", "text
// chunks", "modification time", "other chunks", "data after the image". A
// lone eXIf holding only the orientation, as the cleaner writes it, is not
// counted. The orientation is the first one an Exif in the file gives (eXIf
// or a raw Exif profile in a text chunk). Throws format_error when the chunk
// structure cannot be followed or a critical chunk is unknown; CRCs are not
// checked.
FormatSurvey survey_png(ByteSource& src, bool want_blocks);

// Writes the copy (signature, then the kept chunks, with the eXIf chunk
// after IHDR), and answers with its plan for verify_png_planned: the runs of
// the source it holds and the eXIf. Throws format_error when the structure
// cannot be followed, a critical chunk is unknown, or a chunk that would be
// kept has a bad CRC.
CleanResult clean_png(ByteSource& src, ByteSink& out, const CleanOptions& options);

// Checks a copy clean_png wrote: it holds nothing dropped, its chunks are
// the source's kept chunks byte for byte (their CRCs included, which the
// clean checked), in order, and the eXIf after IHDR is the expected one
// with a CRC that holds. Throws format_error naming what is wrong.
void verify_png(ByteSource& source, ByteSource& written, const CleanOptions& options);

// The same check against the plan clean_png answered with: the source's
// kept chunks are read along its runs, the dropped ones and the source's
// Exif not again.
void verify_png_planned(ByteSource& source, ByteSource& written, const CleanResult& made);

}  // namespace pixelvane::png
