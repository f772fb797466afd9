#include "metadata/metadata_survey.h"

#include "metadata/img_data.h"

namespace pixelvane {

// A stand-in that knows only the segments the read records.
MetadataSurvey survey_metadata(const std::string& path) {
    TimgData data(255);
    MetadataSurvey survey;
    if (!data.read_metadata(path)) return survey;
    if (data.exif_section) survey.removed_by_classic.push_back("Exif");
    if (data.iptc_section) survey.removed_by_classic.push_back("IPTC");
    if (data.comment_section) survey.removed_by_classic.push_back("comment");
    survey.removed_by_all = survey.removed_by_classic;
    return survey;
}

}  // namespace pixelvane
