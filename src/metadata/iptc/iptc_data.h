#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "metadata/exif/tag_entry.h"

namespace pixelvane {

class TimgData;

// The IPTC block of one file as a list of named datasets. Created beside the
// container's first APP13 segment; nothing is parsed at creation.
class TIPTCdata {
public:
    explicit TIPTCdata(TimgData* owner);
    virtual ~TIPTCdata();
    TIPTCdata(const TIPTCdata&) = delete;
    TIPTCdata& operator=(const TIPTCdata&) = delete;

    std::int32_t entry_capacity = 0;
    TimgData* owner = nullptr;
    std::int32_t entry_count = 0;
    std::vector<TTagEntry> entries;
};

// The lines that `pixelvane-cli info` prints for a file's IPTC block: one
// "caption = value" line per entry of the container's first APP13 segment.
std::vector<std::string> iptc_listing(TimgData& container);

}  // namespace pixelvane
