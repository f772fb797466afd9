/*
 * Decodes the JPEG, TIFF and NEF files of the corpus directory and holds a fixed list of tags
 * against the exiftool JSON stored beside each file. A table row names the tag on both sides and
 * the way to compare it; the comparison gives an empty text on agreement and a reason otherwise. A
 * reason is then looked up in the list of expected differences. The test fails on a disagreement
 * that is not listed, and also on a listed one that did not turn up, so the list has to follow the
 * decoder in both directions.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "base/ascii_text.h"
#include "corpus.h"
#include "exiftool.h"
#include "metadata/exif/image_info.h"
#include "metadata/exif/value_format.h"
#include "metadata/img_data.h"

namespace pixelvane {
namespace {

namespace fs = std::filesystem;

// How a decoded tag is held against exiftool's numeric JSON.
enum class compare {
    text,        // value texts after trimming
    printed,     // our value text read back as a number, within the rounding of its printed form
    raw_number,  // number_of of the raw bytes (the value text carries a word)
    gps_angle,   // "D Degrees M Minutes S Seconds" against decimal degrees, within half a second
};

struct tag_check {
    const char* tag_name;  // our name
    const char* json_key;  // exiftool's group and name
    compare how;
};

// clang-format off
const tag_check checks[] = {
    {"Make",              "IFD0:Make",                compare::text},
    {"Model",             "IFD0:Model",               compare::text},
    {"Software",          "IFD0:Software",            compare::text},
    {"Orientation",       "IFD0:Orientation",         compare::raw_number},
    {"XResolution",       "IFD0:XResolution",         compare::printed},
    {"YResolution",       "IFD0:YResolution",         compare::printed},
    {"ResolutionUnit",    "IFD0:ResolutionUnit",      compare::raw_number},
    {"DateTime",          "IFD0:ModifyDate",          compare::text},
    {"DateTimeOriginal",  "ExifIFD:DateTimeOriginal", compare::text},
    {"DateTimeDigitized", "ExifIFD:CreateDate",       compare::text},
    {"ExposureTime",      "ExifIFD:ExposureTime",     compare::printed},
    {"FNumber",           "ExifIFD:FNumber",          compare::printed},
    {"ExposureProgram",   "ExifIFD:ExposureProgram",  compare::raw_number},
    {"ISOSpeedRatings",   "ExifIFD:ISO",              compare::printed},
    {"MeteringMode",      "ExifIFD:MeteringMode",     compare::raw_number},
    {"Flash",             "ExifIFD:Flash",            compare::raw_number},
    {"FocalLength",       "ExifIFD:FocalLength",      compare::printed},
    {"ExifImageWidth",    "ExifIFD:ExifImageWidth",   compare::printed},
    {"ExifImageLength",   "ExifIFD:ExifImageHeight",  compare::printed},
    {"UserComment",       "ExifIFD:UserComment",      compare::text},
    {"Title",             "IFD0:XPTitle",             compare::text},
    {"Comments",          "IFD0:XPComment",           compare::text},
    {"Author",            "IFD0:XPAuthor",            compare::text},
    {"Keywords",          "IFD0:XPKeywords",          compare::text},
    {"Subject",           "IFD0:XPSubject",           compare::text},
    {"GPSLatitudeRef",    "GPS:GPSLatitudeRef",       compare::text},
    {"GPSLatitude",       "GPS:GPSLatitude",          compare::gps_angle},
    {"GPSLongitudeRef",   "GPS:GPSLongitudeRef",      compare::text},
    {"GPSLongitude",      "GPS:GPSLongitude",         compare::gps_angle},
};
// clang-format on

// Disagreements that follow from how the decoder is designed, by file and
// tag ("*": every tag of the file), with the reason.
const char* const zero_padded =
    "ASCII value padded with more than one zero byte: the walk drops only the last one and shows the others as '.'";
const char* const beyond_block =
    "the Exif directory lies past the 256000-byte block read from file offset 8; reads there give zeros";
const char* const ifd_elsewhere =
    "the first directory is not at file offset 8; a TIFF block is always walked from offset 8, whatever the header "
    "says";
const char* const low_bytes_only =
    "non-ASCII XP text: each UTF-16 unit shows as its low byte alone, and zero units are skipped rather than ending "
    "the text";
// Keys are the exact file name and our tag name from the checks table, not exiftool's key. Each
// row has to be hit at least once per run; for a "*" row one differing tag of the file is enough.
const std::map<std::pair<std::string, std::string>, std::string> expected_differences = {
    {{"canon_ixus_exiforg.jpg", "Model"}, zero_padded},
    {{"xp_tags_all_five.jpg", "Comments"}, low_bytes_only},
    {{"xp_tags_all_five.jpg", "Subject"}, low_bytes_only},
    {{"xpauthor_iptc_xmp.jpg", "Author"}, low_bytes_only},
    {{"casio_qv-3000ex.jpg", "Software"}, zero_padded},
    {{"nikon_d70s_jpeg_named_nef_1.nef", "*"},
     "JPEG data under a .nef name: the extension decides, and the TIFF read refuses a file without II or MM"},
    {{"tiff_goexif_sample1.tif", "*"}, ifd_elsewhere},
    {{"tiff_wikimedia_arbitro.tiff", "*"}, ifd_elsewhere},
    {{"tiff_phase_one_p45_photoshop.tif", "DateTimeOriginal"}, beyond_block},
    {{"tiff_phase_one_p45_photoshop.tif", "DateTimeDigitized"}, beyond_block},
    {{"tiff_phase_one_p45_photoshop.tif", "ExposureTime"}, beyond_block},
    {{"tiff_phase_one_p45_photoshop.tif", "ExposureProgram"}, beyond_block},
    {{"tiff_phase_one_p45_photoshop.tif", "ISOSpeedRatings"}, beyond_block},
    {{"tiff_phase_one_p45_photoshop.tif", "ExifImageWidth"}, beyond_block},
    {{"tiff_phase_one_p45_photoshop.tif", "ExifImageLength"}, beyond_block},
};

std::string trimmed(const std::string& text) { return ascii::trimmed(text); }

// The whole text must be a number: "12 mm" stops after two characters and gives nothing. std::stod
// throws on empty or wordy text and on values out of range, which ends as no number too.
std::optional<double> to_number(const std::string& text) {
    try {
        std::size_t used = 0;
        const double v = std::stod(text, &used);
        return used == text.size() ? std::optional<double>(v) : std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The number a printed value text stands for, and how far rounding may have
// moved it: "F2.8", "1/60 sec", "50.00 mm", "180.00", "100".
std::optional<std::pair<double, double>> printed_number(std::string text) {
    text = trimmed(text);
    if (text.starts_with("F")) text.erase(0, 1);
    // The suffixes carry their leading space, so "1/60 sec" becomes "1/60" and "50.00 mm" becomes
    // "50.00"; to_number would refuse a leftover trailing space.
    for (const char* suffix : {" sec", " mm"})
        if (text.ends_with(suffix)) text.erase(text.size() - std::strlen(suffix));
    text = trimmed(text);
    if (const auto slash = text.find('/'); slash != std::string::npos) {
        const auto n = to_number(text.substr(0, slash)), d = to_number(text.substr(slash + 1));
        if (!n || !d || *d == 0) return std::nullopt;
        // A fraction is taken as unrounded, so the margin covers only floating-point noise: "1/60"
        // gives 0.01666... with 1e-9.
        return std::pair{*n / *d, 1e-9};
    }
    const auto v = to_number(text);
    if (!v) return std::nullopt;
    const auto dot = text.find('.');
    const int decimals = dot == std::string::npos ? 0 : int(text.size() - dot - 1);
    // Half a unit of the last printed decimal: "F2.8" has one decimal and may be off by 0.05,
    // "50.00" by 0.005, "100" by 0.5. The extra 1e-9 keeps a value lying right on the edge from
    // failing through binary rounding.
    return std::pair{*v, 0.5 * std::pow(10.0, -decimals) + 1e-9};
}

// "51 Degrees 30 Minutes 36 Seconds" gives 51 + 0.5 + 0.01 = 51.51. The result carries no
// hemisphere; the Ref tags are compared as rows of their own.
std::optional<double> dms_degrees(const std::string& text) {
    double d = 0, m = 0, s = 0;
    if (std::sscanf(text.c_str(), "%lf Degrees %lf Minutes %lf Seconds", &d, &m, &s) != 3) return std::nullopt;
    return d + m / 60 + s / 3600;
}

// What our decode says against what exiftool says; empty when they agree.
std::string disagreement(const TImageInfo& info, const tag_check& c, const test::ExiftoolValue& want) {
    const int index = info.find_tag(c.tag_name);
    if (index < 0) return "not decoded; exiftool has " + want.text;
    const TTagEntry& tag = info.tags[std::size_t(index)];
    const std::string ours = tag.value_text;
    // Only values the JSON marks as numbers are parsed. For the numeric comparisons a missing
    // number is itself a disagreement, so the 0.0 put into wanted below is never compared.
    const std::optional<double> parsed = want.is_number ? to_number(want.text) : std::optional<double>();
    const bool has_number = parsed.has_value();
    const double wanted = parsed.value_or(0.0);
    switch (c.how) {
        case compare::text:
            return trimmed(ours) == trimmed(want.text) ? "" : "«" + ours + "» vs «" + want.text + "»";
        case compare::printed: {
            const auto got = printed_number(ours);
            if (!got || !has_number) return "«" + ours + "» vs «" + want.text + "»: not numbers";
            // The margin is the rounding of our text plus a relative part for large values.
            // Against "F2.8" an exiftool value of 2.84 agrees, 2.86 does not.
            return std::abs(got->first - wanted) <= got->second + 1e-9 * std::abs(wanted)
                       ? ""
                       : "«" + ours + "» vs " + want.text;
        }
        case compare::raw_number: {
            // Goes back to the raw bytes because the value text holds a word here. The rows
            // compared this way are whole-number codes, so a tiny absolute margin is enough.
            const double got = info.number_of(tag.raw_bytes, tag.value_type);
            if (!has_number) return "«" + ours + "» vs «" + want.text + "»: not a number";
            return std::abs(got - wanted) < 1e-9 ? "" : std::to_string(got) + " («" + ours + "») vs " + want.text;
        }
        case compare::gps_angle: {
            const auto got = dms_degrees(ours);
            if (!got || !has_number) return "«" + ours + "» vs «" + want.text + "»: not numbers";
            return std::abs(*got - wanted) <= 0.5 / 3600 + 1e-9 ? "" : "«" + ours + "» vs " + want.text;
        }
    }
    // Reached only if a comparison kind has no case above; the text is not empty, so such a row
    // counts as a disagreement instead of passing unnoticed.
    return "?";
}

TEST(exif_corpus, agrees_with_exiftool) {
    const fs::path dir = PIXELVANE_CORPUS_DIR;
    // Has to stand before the directory walk, since directory_iterator throws when the directory
    // does not exist.
    PIXELVANE_SKIP_WITHOUT_CORPUS(dir);
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir)) {
        // Lower-casing lets names such as "A.JPG" in. The JSON companions stay out because their
        // last extension is ".json".
        const std::string ext = ascii::to_lower(e.path().extension().string());
        if (ext == ".jpg" || ext == ".jpeg" || ext == ".tif" || ext == ".tiff" || ext == ".nef")
            files.push_back(e.path());
    }
    // The order of a directory walk is unspecified; sorting keeps failure output comparable
    // between runs and machines.
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());

    // Every compared tag ends as agreed, known or a test failure, so compared exceeds agreed plus
    // known by the number of unexpected disagreements.
    int compared = 0, agreed = 0, known = 0, files_with_tags = 0;
    std::set<std::pair<std::string, std::string>> seen_expected;
    for (const fs::path& path : files) {
        const std::string name = path.filename().string();
        SCOPED_TRACE(name);
        const auto json = test::read_exiftool_json(path.string() + ".exiftool.json");
        // ASSERT leaves the whole test, so one image without its JSON ends the run before the
        // later files are looked at.
        ASSERT_TRUE(json) << "no exiftool JSON";
        TimgData d(build_traces_and_tags);
        d.read_metadata(path.string());
        bool any = false;
        for (const tag_check& c : checks) {
            const auto want = json->find(c.json_key);
            // The check runs one way: a tag we decode but exiftool does not report is passed over,
            // not counted as a difference.
            if (want == json->end()) continue;
            any = true;
            ++compared;
            // When no Exif was decoded, each tag exiftool has still counts as a disagreement, so
            // such a file cannot slip through unless its tags are listed.
            const std::string why = d.exif() ? disagreement(*d.exif(), c, want->second) : "no Exif decoded";
            if (why.empty()) {
                ++agreed;
                continue;
            }
            auto expected = expected_differences.find({name, c.tag_name});
            // The row for the single tag goes before the "*" row, and only the row that was used
            // is marked as seen.
            if (expected == expected_differences.end()) expected = expected_differences.find({name, "*"});
            if (expected != expected_differences.end()) {
                ++known;
                seen_expected.insert(expected->first);
                continue;
            }
            ADD_FAILURE() << c.tag_name << ": " << why;
        }
        files_with_tags += any;
    }
    // A row also fails here when its image has left the corpus, so remove both together.
    for (const auto& [key, reason] : expected_differences)
        EXPECT_TRUE(seen_expected.contains(key))
            << "listed difference no longer occurs: " << key.first << " " << key.second;
    std::printf("exif corpus: %zu files, %d with compared tags; %d tags compared, %d agreed, %d expected differences\n",
                files.size(), files_with_tags, compared, agreed, known);
}

}  // namespace
}  // namespace pixelvane
