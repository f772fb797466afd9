#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "metadata/end_ind.h"
#include "metadata/exif/tag_entry.h"

namespace pixelvane {

class TimgData;

// The decoded Exif block (or TIFF block) of one file: the tag list, the
// decode traces and a few key values. Owned by its TimgData.
class TImageInfo : public tEndInd {
public:
    std::vector<TTagEntry> tags;
    std::int32_t tag_count = 0;
    std::int32_t tag_capacity = 0;
    TimgData* owner = nullptr;
    std::string exif_version;
    std::string camera_make;
    std::string camera_model;
    std::int32_t image_height = 0;
    std::int32_t image_width = 0;
    std::int32_t build_mode = 0;
    std::string maker_note_bytes;
    bool is_tiff = false;
    std::string trace_text;
    std::string maker_note_trace;
    std::int32_t maker_note_position = 0;

    TImageInfo(TimgData* owner, std::int32_t build_mode);
    virtual ~TImageInfo();
    TImageInfo(const TImageInfo&) = delete;
    TImageInfo& operator=(const TImageInfo&) = delete;

    virtual std::int32_t find_tag(const std::string& name) const;
    virtual std::string tag_text(const std::string& name) const;

    // Walks the directory at 1-based block position start; offsets inside it
    // are turned into positions by adding base.
    void walk_directory(std::int32_t start, std::int32_t base, std::int32_t data_length, std::int32_t directory_kind);
};

}  // namespace pixelvane
