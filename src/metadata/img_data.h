#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/byte_source.h"
#include "base/end_ind.h"
#include "formats/jpeg/classic_strip.h"
#include "formats/jpeg/jpeg_image.h"
#include "metadata/exif/image_info.h"
#include "metadata/iptc/iptc_data.h"

namespace pixelvane {

// One marker segment as read: content runs from the two length bytes to the
// segment's end, so content position 1 is the high byte of the length.
struct tSection {
    std::string content;
    std::int32_t marker = 0;
    std::int32_t length = 0;
};

// Texts left in error_text by a read.
inline constexpr const char* not_exif_text = "Not an EXIF file";
inline constexpr const char* no_error_text = "<none>";
inline constexpr const char* illegal_construction_text = "Illegal Exif construction";

// How a read takes a file, by its name's extension (ASCII case ignored):
// .jpg, .jpeg and .jpe are scanned as JPEG; .tif, .tiff and .nef are read as
// TIFF-structured files; any other file holds nothing a read looks for.
enum class FileKind { jpeg, tiff, other };
FileKind file_kind_of(const std::string& path);

// The metadata container of one image file. A read scans a JPEG file's marker
// segments (or loads the header block of a TIFF-structured file) and remembers
// which records hold the Exif, IPTC, comment and JFIF segments; the writer
// produces a copy of the file without the segments that were dropped. The
// read only finds the segments: their tags are decoded when first asked for
// through exif() and iptc().
class TimgData : public tEndInd {
public:
    static constexpr int max_sections = 20;
    // Metadata segments come right after the start of image, so a scan looks
    // for them in the first five records only: a file with none by then is
    // taken to have none, and a later APP1 is not read as Exif.
    static constexpr int metadata_sections = 5;
    static constexpr std::int32_t tiff_block_limit = 256000;

    explicit TimgData(std::int32_t build_mode);
    ~TimgData();
    TimgData(const TimgData&) = delete;
    TimgData& operator=(const TimgData&) = delete;

    bool reading_tiff = false;
    std::int32_t build_mode = 0;
    std::int32_t section_count = 0;
    tSection* exif_section = nullptr;
    tSection* iptc_section = nullptr;
    tSection* comment_section = nullptr;
    tSection* app0_section = nullptr;
    std::string source_path;
    std::filesystem::file_time_type source_time{};
    std::int64_t source_size = 0;
    std::string error_text;
    // False leaves a maker note's own directory unwalked: the decode keeps
    // its bytes (maker_note_bytes) and lists none of its entries. For a
    // reader that looks at the standard directories only.
    bool maker_notes_decoded = true;

    // Records 1 to 21; the scan fills 1 to 20 at most.
    tSection& section(int number) { return sections_[std::size_t(number - 1)]; }
    const tSection& section(int number) const { return sections_[std::size_t(number - 1)]; }

    void reset();
    bool read_metadata(const std::string& path);
    // The read of the file at path as a file of kind, whatever its name says
    // (JPEG content under another name is read as JPEG).
    bool read_metadata_as(const std::string& path, FileKind kind);
    // The same read of a file the caller has open and reads through src,
    // which stays the caller's: attributes are the file's (a stat of it),
    // path names it (its extension decides the kind of read unless kind is
    // given, and source_path becomes it). Nothing is kept open for a copy:
    // a copy of such a read is the JPEG row's.
    bool read_metadata(ByteSource& src, const struct stat& attributes, const std::string& path,
                       std::optional<FileKind> kind = std::nullopt);
    // The read of a file's bytes held in memory: the answer, the records and
    // error_text that read_metadata gives for a file of that kind holding
    // these bytes, without any file I/O (source_path stays empty).
    bool read_bytes(std::string_view bytes, FileKind kind);
    // The segment scan alone over a JPEG file's bytes held in memory: the
    // answer and the records of read_bytes, with error_text left empty.
    bool scan_jpeg_bytes(std::string_view bytes);
    bool holds_metadata() const;
    // The file a successful read keeps open for the copy (-1 when none is
    // open), and the bytes the read took from its start.
    int source_descriptor() const { return source_.fd; }
    const std::string& source_head() const { return source_.head; }
    // The attributes of the file save_jpeg_copy copied from, as it found
    // them by its name right before the copy; null when it did not look.
    const struct stat* copied_file_attributes() const { return copied_attributes_ ? &*copied_attributes_ : nullptr; }

    // The decoded Exif block (or TIFF block): its tags, traces and key
    // values. Decoded from exif_section when first asked for, with the
    // decoder's own error texts kept out of error_text (a failed read has
    // decoded already and left them there, as it reports them); null when
    // there is no Exif segment.
    TImageInfo* exif();
    // The datasets of the IPTC segment, parsed when first asked for; null
    // when there is no IPTC segment (and no list was handed in by
    // TIPTCdata::load_from_file).
    TIPTCdata* iptc();

    // Exif hand-off: checks the Exif header of exif_section (whose content is
    // also in block), takes its byte order and walks its directories into a
    // fresh exif() object.
    void decode_exif_segment();

    // Writer.
    void drop_exif();
    void drop_iptc();
    void drop_comment();
    void drop_all_metadata();
    // Writes the stripped copy and answers its size. With exclusive set the
    // target must not exist yet (it is created with O_EXCL); otherwise it is
    // created or emptied. The source is the file the read opened (read once
    // for the scan, the header check and the copy) as long as its name still
    // leads to it; else the file now under that name. source_size becomes
    // the size of the file copied.
    // progress hears how far the copy of the image data has come.
    // Throws io_error when the source cannot be opened or read, or the
    // target cannot be created or written; format_error ("JPEG error #N")
    // when libjpeg cannot read the source's header.
    std::int64_t save_jpeg_copy(const std::string& target, bool exclusive = false, const CopyProgress& progress = {});
    // The copy save_jpeg_copy writes, into out instead of a file: the
    // leading segments, then the source's bytes after its skipped segments as
    // one run of out's source, which must read the same file. Throws like
    // save_jpeg_copy.
    void write_jpeg_copy(ByteSink& out);
    std::int64_t write_with_image_stream(const JpegImage& image, const std::string& target, bool exclusive = false,
                                         const CopyProgress& progress = {}) const;
    // SOI, then the kept segments; with none kept, the default JFIF header
    // when default_header is set. The writer leaves that header out for a
    // picture it would make decoders read in other colours (RGB, CMYK, YCCK).
    void emit_leading_segments(int target_fd, bool default_header = true) const;
    std::string leading_segments(bool default_header = true) const;
    // The size the stripped copy would have, without writing it. Throws like
    // save_jpeg_copy; source_size becomes the size of the source.
    std::int64_t stripped_size();

private:
    friend class TIPTCdata;  // hands its own list out and back in around a read

    class FrontReader;

    std::array<tSection, 21> sections_{};
    std::unique_ptr<TImageInfo> exif_info_;
    std::unique_ptr<TIPTCdata> iptc_info_;
    bool exif_decoded_ = false;
    // The block of the last decode, whose buffer the next one reuses: a
    // container that reads file after file then copies a large TIFF block
    // without allocating it again.
    std::string spare_block_;
    bool tiff_block_ = false;       // exif_section is a TIFF file's header block
    bool tiff_big_endian_ = false;  // its byte-order mark was MM
    // The file a read opened, kept open for the copy with the bytes read from
    // its start, and the file's identity as the read found it.
    struct SourceFile {
        int fd = -1;
        std::string head;
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
    };
    SourceFile source_;
    std::optional<struct stat> copied_attributes_;

    void close_source();
    bool read_open_file(int fd, const struct stat& st, FileKind kind);
    void load_source(JpegImage& image);
    bool read_from(FrontReader& in, FileKind kind);
    bool scan_jpeg(FrontReader& in);
    bool load_tiff_block(FrontReader& in);
    bool scan_segments(FrontReader& in);
    bool file_section(tSection& r);
    void decode_exif_block();
};

}  // namespace pixelvane
