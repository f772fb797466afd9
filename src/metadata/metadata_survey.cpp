#include "metadata/metadata_survey.h"

#include "base/ascii_text.h"
#include "base/format_error.h"
#include "base/posix_io.h"
#include "formats/clean_file.h"
#include "formats/jpeg/all_metadata_strip.h"
#include "formats/jpeg/markers.h"
#include "formats/registry.h"
#include "metadata/img_data.h"
#include "metadata/kept_metadata.h"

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

// "the second picture", "the third picture" ... for the pictures after the
// primary one (number 2 on); "picture 11" past the tenth.
std::string picture_words(std::size_t number) {
    static constexpr const char* ordinals[] = {"second",  "third",  "fourth", "fifth", "sixth",
                                               "seventh", "eighth", "ninth",  "tenth"};
    if (number >= 2 && number - 2 < std::size(ordinals)) return std::string("the ") + ordinals[number - 2] + " picture";
    return "picture " + std::to_string(number);
}

// The kinds the pictures after the primary one hold, picture by picture
// ("Exif in the second picture"): no classic strip reaches them.
std::vector<std::string> later_picture_kinds(const FullStripPlan& plan) {
    std::vector<std::string> out;
    for (std::size_t k = 0; k < plan.pictures.size(); ++k)
        for (const std::string& kind : names_of(plan.pictures[k].removed))
            out.push_back(kind + " in " + picture_words(k + 2));
    return out;
}

MetadataSurvey survey_source(ByteSource& src, bool classic_strips) {
    KindSet by_classic = 0, left = 0, by_all = 0;
    SegmentClassifier sorter;
    ClassicSkipRun run;
    const std::int64_t sos = walk_header(src, [&](const HeaderSegment& s) {
        const SegmentVerdict v = sorter.classify(s);
        by_all |= v.kinds;
        if (classic_strips && run.skips(s))
            by_classic |= v.orientation_only ? kind_bit(MetadataKind::exif) : v.kinds;
        else
            left |= v.kinds;
    });
    const bool data_after = find_image_end(src, sos).end < src.size();
    if (data_after) {
        by_all |= kind_bit(MetadataKind::data_after_image);
        left |= kind_bit(MetadataKind::data_after_image);
    }
    // Pictures after the image (a gain map, a stereo pair) and what applies
    // them (the multi-picture index, the gain map's XMP) can be kept by the
    // all-metadata mode: its plan tells what it removes.
    constexpr KindSet keepable =
        kind_bit(MetadataKind::xmp) | kind_bit(MetadataKind::multi_picture) | kind_bit(MetadataKind::data_after_image);
    std::vector<std::string> in_later_pictures;
    if (by_all & keepable) {
        const FullStripPlan plan = plan_full_strip(src);
        by_all &= plan.removed;
        left &= plan.removed;
        if (data_after) in_later_pictures = later_picture_kinds(plan);
    }
    MetadataSurvey survey{names_of(by_classic), names_of(left), names_of(by_all)};
    for (const std::string& kind : in_later_pictures) {
        survey.removed_by_classic.push_back(kind);
        survey.left_by_classic.push_back(kind);
    }
    return survey;
}

}  // namespace

namespace {

// What a format's one cleaner removes, in both modes; for a raw camera
// file (by content, or by a name the strip refuses), what it holds.
MetadataSurvey survey_with_cleaner(const FormatRow& row, ByteSource& src, bool raw_name) {
    const FormatSurvey found = row.survey(src, false);
    return {found.kinds, {}, found.kinds, found.raw_camera || raw_name};
}

}  // namespace

MetadataSurvey survey_metadata(const std::string& path) {
    const OpenFile file = open_regular_file(path);
    FileBytes src(file.fd.get(), file.size());
    const FormatRow* row = format_of_source(src);
    // A strip never rewrites a raw camera file, so no strip would make it
    // clean: one whose content no row surveys is reported as the strip
    // reports it.
    const bool raw_name = has_raw_camera_name(path);
    if (row && !is_jpeg(row)) return survey_with_cleaner(*row, src, raw_name);
    if (raw_name) fail_format(raw_camera_text);
    if (!row && !has_jpeg_name(path)) {
        // A name that claims a format whose content is not that format.
        // Content no row reads is never called clean.
        fail_format(unreadable_content_reason(path));
    }
    // Whether a classic strip takes the file, and which segments it would
    // then remove.
    TimgData classic(build_traces_and_tags);
    const bool classic_strips = classic.read_metadata_as(path, row ? FileKind::jpeg : file_kind_of(path));
    return survey_source(src, classic_strips);
}

namespace {

// A sink that compares what a cleaner writes with its source, in order.
class ComparingSink : public ByteSink {
public:
    explicit ComparingSink(ByteSource& src) : src_(src) {}
    void write(std::string_view bytes) override {
        if (same_ && read_bytes(src_, at_, bytes.size()) != bytes) same_ = false;
        at_ += std::int64_t(bytes.size());
    }
    void copy_source(std::int64_t from, std::int64_t to) override {
        if (same_ && from != at_) same_ = false;
        at_ += to - from;
    }
    bool same_as_source() const { return same_ && at_ == src_.size(); }

private:
    ByteSource& src_;
    std::int64_t at_ = 0;
    bool same_ = true;
};

}  // namespace

std::vector<std::string> removed_keeping(const std::string& path, KeepGroups groups) {
    return removed_keeping(path, survey_metadata(path), groups);
}

std::vector<std::string> removed_keeping(const std::string& path, const MetadataSurvey& survey, KeepGroups groups) {
    std::vector<std::string> kinds = survey.removed_by_all;
    if (kinds.empty() || groups == 0 || survey.raw_camera) return kinds;
    const OpenFile file = open_regular_file(path);
    FileBytes src(file.fd.get(), file.size());
    const FormatRow* row = format_of_source(src);
    if (!row) return kinds;
    const CleanOptions options = keep_options(*row, src, groups);
    if (holds_only_kept_exif(*row, src, options)) return {};
    FileBytes again(file.fd.get(), file.size());
    ComparingSink sink(again);
    if (!row->clean(src, sink, options).changed || sink.same_as_source()) return {};
    return kinds;
}

MetadataSurvey survey_jpeg_source(ByteSource& src, const std::string& name, bool classic_strips) {
    const bool jpeg_content = is_jpeg(format_of_source(src));
    if (!(has_jpeg_name(name) || jpeg_content)) fail_format(unreadable_content_reason(name));
    return survey_source(src, classic_strips);
}

}  // namespace pixelvane
