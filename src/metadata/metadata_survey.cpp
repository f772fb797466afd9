#include "metadata/metadata_survey.h"

#include "base/ascii_text.h"
#include "base/posix_io.h"
#include "formats/jpeg/all_metadata_strip.h"
#include "formats/jpeg/markers.h"
#include "metadata/img_data.h"

namespace pixelvane {

namespace {

std::vector<std::string> names_of(KindSet kinds) {
    std::vector<std::string> out;
    for (unsigned k = 0; k < metadata_kind_count; ++k)
        if (kinds & (KindSet(1) << k)) out.emplace_back(kind_name(MetadataKind(k)));
    return out;
}

// The leading segments the classic writer skips: one APP0, APP1, APP13 and
// COM segment at most, each only while the kinds follow one another in this
// order right after SOI, with no fill bytes in between.
class ClassicSkipRun {
public:
    bool skips(const HeaderSegment& s) {
        const auto& codes = jpeg_marker::classic_skip_order;
        if (s.start != position_ || s.marker_at != s.start) {
            next_ = std::size(codes);
            return false;
        }
        while (next_ < std::size(codes) && codes[next_] != s.marker) ++next_;
        if (next_ == std::size(codes)) return false;
        ++next_;
        position_ += std::int64_t(s.bytes.size());
        return true;
    }

private:
    std::int64_t position_ = 2;
    std::size_t next_ = 0;
};

}  // namespace

bool has_jpeg_name(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    const std::string ext = path.substr(dot);
    return ascii::equal_ignoring_case(ext, ".jpg") || ascii::equal_ignoring_case(ext, ".jpeg") ||
           ascii::equal_ignoring_case(ext, ".jpe");
}

namespace {

MetadataSurvey survey_source(ByteSource& src, bool classic_strips) {
    KindSet by_classic = 0, left = 0, by_all = 0;
    SegmentSorter sorter;
    ClassicSkipRun run;
    const std::int64_t sos = walk_header(src, [&](const HeaderSegment& s) {
        const SegmentVerdict v = sorter.sort(s);
        by_all |= v.kinds;
        if (classic_strips && run.skips(s))
            by_classic |= v.orientation_only ? kind_bit(MetadataKind::exif) : v.kinds;
        else
            left |= v.kinds;
    });
    if (find_image_end(src, sos).end < src.size()) {
        by_all |= kind_bit(MetadataKind::data_after_image);
        left |= kind_bit(MetadataKind::data_after_image);
    }
    return {names_of(by_classic), names_of(left), names_of(by_all)};
}

}  // namespace

MetadataSurvey survey_metadata(const std::string& path) {
    if (!has_jpeg_name(path)) return {};
    const OpenFile file = open_regular_file(path);
    FileBytes src(file.fd.get(), file.size());
    // Whether a classic strip takes the file, and which segments it would
    // then remove.
    TimgData classic(build_traces_and_tags);
    const bool classic_strips = classic.read_metadata(path);
    return survey_source(src, classic_strips);
}

MetadataSurvey survey_metadata(const std::string& path, const TimgData& read, bool classic_strips) {
    if (!has_jpeg_name(path)) return {};
    if (read.source_descriptor() < 0) return survey_metadata(path);
    FileBytes src(read.source_descriptor(), read.source_size, read.source_head());
    return survey_source(src, classic_strips);
}

}  // namespace pixelvane
