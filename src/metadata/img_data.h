#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "metadata/end_ind.h"
#include "metadata/exif/image_info.h"
#include "metadata/iptc/iptc_data.h"

namespace pixelvane {

class JpegImage;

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

// The metadata container of one image file. A read scans a JPEG file's marker
// segments (or loads the header block of a TIFF-structured file) and remembers
// which records hold the Exif, IPTC, comment and JFIF segments; the writer
// produces a copy of the file without the segments that were dropped.
class TimgData : public tEndInd {
public:
    static constexpr int max_sections = 20;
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
    std::unique_ptr<TImageInfo> exif_info;
    std::unique_ptr<TIPTCdata> iptc_info;

    // Records 1 to 21; the scan fills 1 to 20 at most.
    tSection& section(int number) { return sections_[std::size_t(number - 1)]; }
    const tSection& section(int number) const { return sections_[std::size_t(number - 1)]; }

    void reset();
    bool read_metadata(const std::string& path);
    bool holds_metadata() const;
    bool scan_jpeg(const std::string& path);
    bool read_tiff(const std::string& path);

    // Exif hand-off: checks the Exif header of exif_section, takes its byte
    // order and walks its directories into exif_info.
    void decode_exif_segment();

    // Writer.
    void drop_exif();
    void drop_iptc();
    void drop_comment();
    void drop_all_metadata();
    // Writes the stripped copy. With exclusive set the target must not exist
    // yet (it is created with O_EXCL); otherwise it is created or emptied.
    void save_jpeg_copy(const std::string& target, bool exclusive = false) const;
    void write_with_image_stream(const JpegImage& image, const std::string& target, bool exclusive = false) const;
    void write_with_image_stream(const JpegImage& image, int target_fd) const;
    // The size the stripped copy would have, found by writing it to a sink
    // that keeps nothing. Throws like save_jpeg_copy.
    std::int64_t stripped_size() const;
    void emit_leading_segments(int target_fd) const;

private:
    std::array<tSection, 21> sections_{};

    void capture_file_info(const std::string& path);
    bool scan_segments(std::FILE* stream);
    bool load_tiff_block(std::FILE* stream);
};

// The JFIF APP0 segment written in front of a stripped image: version 1.02,
// 300 dots per inch, no thumbnail.
inline constexpr unsigned char default_jfif_app0[18] = {
    0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x02, 0x01, 0x01, 0x2C, 0x01, 0x2C, 0x00, 0x00,
};

}  // namespace pixelvane
