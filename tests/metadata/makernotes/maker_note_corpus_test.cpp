/*
 * Compares the maker-note tags decoded from a corpus of real images with the values exiftool gives
 * for the same files. For each image with a saved exiftool reading, the test takes the rows of the
 * quantities table for the camera's make, looks up the decoded tag and exiftool's value, and lets
 * agrees() judge them by the row's rule. A mismatch fails unless the known_disagreements table
 * explains it, and an entry there that never applies fails too. Totals per make are printed at the
 * end. Without a corpus the test is skipped.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/ascii_text.h"
#include "byte_builder.h"
#include "corpus.h"
#include "exiftool.h"
#include "metadata/exif/image_info.h"
#include "metadata/img_data.h"
#include "metadata/makernotes/maker_note.h"

namespace pixelvane {
namespace {

// How a stored maker-note tag is set against exiftool's numeric reading.
enum class compare_by {
    code,      // the stored meaning names a code of the tag's code list; exiftool gives the code
    text,      // a quoted text; zero bytes (shown as '.') and blanks at its end do not count
    numbers,   // the numbers in the value, in order (rationals divided out)
    reworded,  // the row's formatter applied to exiftool's text gives the stored text
    element,   // Canon lines: the array element the line reads, as exiftool's number
};

// One quantity that the decoder and exiftool both name. For Canon lines the
// tag is the line's label and `array`/`element` say which array element the
// line shows.
struct quantity {
    // Must equal what make_key() returns for the file's camera make, or the row is never used.
    const char* make_key;
    std::uint16_t tag_number;  // 0xFFFF: a named line of a Canon array
    // Needed next to the number because one number can mean different things in the older and
    // newer notes of a maker: Nikon 0x0003 is ColorMode in one and Quality in the other. A row for
    // the wrong kind of note finds no tag and is passed over.
    const char* tag_name;
    // The group and tag name under which the saved exiftool reading holds the value. If the
    // reading has no such key, the row is passed over.
    const char* exiftool_key;
    compare_by how;
    // Used by the numbers rule only. The Casio FocalLength row has 10, so a stored 79 agrees with
    // 7.9 from exiftool.
    double scale = 1;         // stored value = exiftool value * scale
    std::uint16_t array = 0;  // Canon lines: 0x0001 camera settings, 0x0004 shot info
    // Counted from zero. A row with the element rule has to set it, since the default of -1 is no
    // valid index.
    int element = -1;         // Canon lines: the element the line reads
    // With -1 the element is compared as it stands. The Long focal row names element 25 here, so
    // 1600 in element 23 with 32 units in element 25 is compared as 50.
    int per_element = -1;     // Canon focal lengths: divided by this element (the focal units)
};

// Stands in the tag number column for rows that have no directory entry of their own. The test
// then looks the tag up by its label alone, and not with stored_tag().
constexpr std::uint16_t line = 0xFFFF;
using cb = compare_by;

// clang-format off
const quantity quantities[] = {
    // Newer Nikon notes.
    {"NIKON", 0x0002, "ISOSpeed",            "Nikon:ISO",                   cb::numbers},
    {"NIKON", 0x0003, "ColorMode",           "Nikon:ColorMode",             cb::text},
    {"NIKON", 0x0004, "Quality",             "Nikon:Quality",               cb::text},
    {"NIKON", 0x0005, "WhiteBalance",        "Nikon:WhiteBalance",          cb::text},
    {"NIKON", 0x0006, "ImageSharpening",     "Nikon:Sharpness",             cb::text},
    {"NIKON", 0x0007, "FocusMode",           "Nikon:FocusMode",             cb::text},
    {"NIKON", 0x0008, "FlashSetting",        "Nikon:FlashSetting",          cb::text},
    {"NIKON", 0x0009, "AutoFlashMode",       "Nikon:FlashType",             cb::text},
    {"NIKON", 0x000B, "WhiteBiasValue",      "Nikon:WhiteBalanceFineTune",  cb::numbers},
    {"NIKON", 0x0080, "ImageAdjustment",     "Nikon:ImageAdjustment",       cb::text},
    {"NIKON", 0x0082, "Adapter",             "Nikon:AuxiliaryLens",         cb::text},
    {"NIKON", 0x0084, "LensInformation",     "Nikon:Lens",                  cb::numbers},
    {"NIKON", 0x0085, "ManualFocusDistance", "Nikon:ManualFocusDistance",   cb::numbers},
    {"NIKON", 0x0086, "DigitalZoom",         "Nikon:DigitalZoom",           cb::numbers},
    {"NIKON", 0x008D, "ColorMode",           "Nikon:ColorHue",              cb::reworded},
    {"NIKON", 0x008F, "SceneMode",           "Nikon:SceneMode",             cb::text},
    {"NIKON", 0x0092, "HueAdjustment",       "Nikon:HueAdjustment",         cb::numbers},
    {"NIKON", 0x0094, "Saturation",          "Nikon:SaturationAdj",         cb::numbers},
    {"NIKON", 0x0095, "NoiseReduction",      "Nikon:NoiseReduction",        cb::text},
    // Older Nikon notes.
    {"NIKON", 0x0003, "Quality",             "Nikon:Quality",               cb::code},
    {"NIKON", 0x0004, "ColorMode",           "Nikon:ColorMode",             cb::code},
    {"NIKON", 0x0005, "ImageAdjustment",     "Nikon:ImageAdjustment",       cb::code},
    {"NIKON", 0x0006, "ISOSpeed",            "Nikon:CCDSensitivity",        cb::code},
    {"NIKON", 0x0007, "WhiteBalance",        "Nikon:WhiteBalance",          cb::code},
    {"NIKON", 0x0008, "Focus",               "Nikon:Focus",                 cb::numbers},
    {"NIKON", 0x000A, "DigitalZoom",         "Nikon:DigitalZoom",           cb::numbers},
    {"NIKON", 0x000B, "Converter",           "Nikon:Converter",             cb::code},
    // Olympus.
    {"OLYMP", 0x0200, "SpecialMode",         "Olympus:SpecialMode",         cb::numbers},
    {"OLYMP", 0x0201, "JpegQual",            "Olympus:Quality",             cb::code},
    {"OLYMP", 0x0202, "Macro",               "Olympus:Macro",               cb::code},
    {"OLYMP", 0x0204, "DigiZoom",            "Olympus:DigitalZoom",         cb::numbers},
    {"OLYMP", 0x0207, "Firmware",            "Olympus:CameraType",          cb::text},
    {"OLYMP", 0x0209, "CameraID",            "Olympus:CameraID",            cb::text},
    {"OLYMP", 0x1004, "FlashMode",           "Olympus:FlashMode",           cb::numbers},
    {"OLYMP", 0x100B, "FocusMode",           "Olympus:FocusMode",           cb::numbers},
    {"OLYMP", 0x100C, "FocusDistance",       "Olympus:FocusDistance",       cb::numbers},
    {"OLYMP", 0x101A, "SerialNumber",        "Olympus:SerialNumber",        cb::text},
    // Seiko Epson notes, which exiftool reads as Olympus notes.
    {"SEIKO", 0x0200, "Special Mode",        "Olympus:SpecialMode",         cb::numbers},
    {"SEIKO", 0x0201, "JpegQuality",         "Olympus:Quality",             cb::numbers},
    {"SEIKO", 0x0202, "Macro",               "Olympus:Macro",               cb::numbers},
    {"SEIKO", 0x0204, "DigiZoom",            "Olympus:DigitalZoom",         cb::numbers},
    {"SEIKO", 0x0209, "CameraID",            "Olympus:CameraID",            cb::text},
    {"SEIKO", 0x020B, "Width",               "Olympus:EpsonImageWidth",     cb::numbers},
    {"SEIKO", 0x020C, "Height",              "Olympus:EpsonImageHeight",    cb::numbers},
    {"SEIKO", 0x020D, "SoftRelease",         "Olympus:EpsonSoftware",       cb::text},
    // Sanyo.
    {"SANYO", 0x0200, "Special Mode",        "Sanyo:SpecialMode",           cb::numbers},
    {"SANYO", 0x0201, "JpegQuality",         "Sanyo:SanyoQuality",          cb::numbers},
    {"SANYO", 0x0202, "Macro",               "Sanyo:Macro",                 cb::numbers},
    {"SANYO", 0x0204, "DigiZoom",            "Sanyo:DigitalZoom",           cb::numbers},
    // Newer Casio notes.
    {"CASIO", 0x0002, "ThumbnailDimensions", "Casio:PreviewImageSize",      cb::numbers},
    {"CASIO", 0x0003, "ThumbnailSize",       "Casio:PreviewImageLength",    cb::numbers},
    {"CASIO", 0x0004, "ThumbnailOffset",     "Casio:PreviewImageStart",     cb::numbers},
    {"CASIO", 0x0008, "Quality",             "Casio:QualityMode",           cb::code},
    {"CASIO", 0x0009, "ImageSize",           "Casio:CasioImageSize",        cb::code},
    {"CASIO", 0x000D, "FocusMode",           "Casio:FocusMode",             cb::code},
    {"CASIO", 0x0014, "IsoSensitivity",      "Casio:ISO",                   cb::code},
    {"CASIO", 0x0019, "WhiteBalance",        "Casio:WhiteBalance",          cb::code},
    {"CASIO", 0x001D, "FocalLength",         "Casio:FocalLength",           cb::numbers, 10},
    {"CASIO", 0x2011, "WhiteBalanceBias",    "Casio:WhiteBalanceBias",      cb::numbers},
    {"CASIO", 0x2012, "WhiteBalance",        "Casio:WhiteBalance",          cb::code},
    {"CASIO", 0x2022, "ObjectDistance",      "Casio:ObjectDistance",        cb::numbers, 1000},
    {"CASIO", 0x2034, "FlashDistance",       "Casio:FlashDistance",         cb::numbers},
    {"CASIO", 0x3000, "RecordMode",          "Casio:RecordMode",            cb::code},
    {"CASIO", 0x3002, "Quality",             "Casio:Quality",               cb::code},
    {"CASIO", 0x3003, "FocusMode",           "Casio:FocusMode",             cb::code},
    {"CASIO", 0x3006, "TimeZone",            "Casio:HometownCity",          cb::text},
    {"CASIO", 0x3007, "BestshotMode",        "Casio:BestShotMode",          cb::code},
    {"CASIO", 0x3014, "CCDSensitivity",      "Casio:ISO",                   cb::numbers},
    {"CASIO", 0x3015, "ColorMode",           "Casio:ColorMode",             cb::code},
    {"CASIO", 0x3016, "Enhancement",         "Casio:Enhancement",           cb::code},
    {"CASIO", 0x3017, "Filter",              "Casio:ColorFilter",           cb::code},
    // Older Casio notes.
    {"CASIO", 0x0001, "RecordingMode",       "Casio:RecordingMode",         cb::code},
    {"CASIO", 0x0002, "Quality",             "Casio:Quality",               cb::code},
    {"CASIO", 0x0003, "FocusingMode",        "Casio:FocusMode",             cb::code},
    {"CASIO", 0x0004, "FlashMode",           "Casio:FlashMode",             cb::code},
    {"CASIO", 0x0005, "FlashIntensity",      "Casio:FlashIntensity",        cb::code},
    {"CASIO", 0x0006, "ObjectDistance",      "Casio:ObjectDistance",        cb::numbers, 1000},
    {"CASIO", 0x0007, "WhiteBalance",        "Casio:WhiteBalance",          cb::code},
    {"CASIO", 0x000A, "DigitalZoom",         "Casio:DigitalZoom",           cb::code},
    {"CASIO", 0x000B, "Sharpness",           "Casio:Sharpness",             cb::code},
    {"CASIO", 0x000C, "Contrast",            "Casio:Contrast",              cb::code},
    {"CASIO", 0x000D, "Saturation",          "Casio:Saturation",            cb::code},
    {"CASIO", 0x0014, "CCDSensitivity",      "Casio:ISO",                   cb::code},
    // Fujifilm.
    {"FUJIF", 0x1000, "Quality",             "FujiFilm:Quality",            cb::text},
    {"FUJIF", 0x1001, "Sharpness",           "FujiFilm:Sharpness",          cb::code},
    {"FUJIF", 0x1002, "WhiteBalance",        "FujiFilm:WhiteBalance",       cb::code},
    {"FUJIF", 0x1003, "Color",               "FujiFilm:Saturation",         cb::code},
    {"FUJIF", 0x1004, "Tone",                "FujiFilm:Contrast",           cb::code},
    {"FUJIF", 0x1010, "FlashMode",           "FujiFilm:FujiFlashMode",      cb::code},
    {"FUJIF", 0x1011, "FlashStrength",       "FujiFilm:FlashExposureComp",  cb::numbers},
    {"FUJIF", 0x1020, "Macro",               "FujiFilm:Macro",              cb::code},
    {"FUJIF", 0x1021, "Focusmode",           "FujiFilm:FocusMode",          cb::code},
    {"FUJIF", 0x1030, "SlowSync",            "FujiFilm:SlowSync",           cb::code},
    {"FUJIF", 0x1031, "PictureMode",         "FujiFilm:PictureMode",        cb::code},
    {"FUJIF", 0x1100, "ContTake/Bracket",    "FujiFilm:AutoBracketing",     cb::code},
    {"FUJIF", 0x1300, "BlurWarning",         "FujiFilm:BlurWarning",        cb::code},
    {"FUJIF", 0x1301, "FocusWarning",        "FujiFilm:FocusWarning",       cb::code},
    {"FUJIF", 0x1302, "AEWarning",           "FujiFilm:ExposureWarning",    cb::code},
    // Canon directory entries.
    {"CANON", 0x0006, "ImageType",           "Canon:CanonImageType",        cb::text},
    {"CANON", 0x0007, "FirmwareVersion",     "Canon:CanonFirmwareVersion",  cb::text},
    {"CANON", 0x0008, "ImageNumber",         "Canon:FileNumber",            cb::numbers},
    {"CANON", 0x0009, "OwnerName",           "Canon:OwnerName",             cb::text},
    {"CANON", 0x000C, "CameraSerialNumber",  "Canon:SerialNumber",          cb::numbers},
    // Canon camera settings (tag 1) and shot information (tag 4), line by line.
    {"CANON", line, "Macro mode",            "Canon:MacroMode",             cb::element, 1, 0x0001, 1},
    {"CANON", line, "Self Timer",            "Canon:SelfTimer",             cb::element, 1, 0x0001, 1},
    {"CANON", line, "Compression Rate",      "Canon:Quality",               cb::element, 1, 0x0001, 3},
    {"CANON", line, "Flash Mode",            "Canon:CanonFlashMode",        cb::element, 1, 0x0001, 4},
    {"CANON", line, "Drive Mode",            "Canon:ContinuousDrive",       cb::element, 1, 0x0001, 5},
    {"CANON", line, "Focus Mode",            "Canon:FocusMode",             cb::element, 1, 0x0001, 7},
    {"CANON", line, "Image Size",            "Canon:CanonImageSize",        cb::element, 1, 0x0001, 10},
    {"CANON", line, "Easy Shoot",            "Canon:EasyMode",              cb::element, 1, 0x0001, 11},
    {"CANON", line, "Contrast",              "Canon:Contrast",              cb::element, 1, 0x0001, 13},
    {"CANON", line, "Saturation",            "Canon:Saturation",            cb::element, 1, 0x0001, 14},
    {"CANON", line, "Sharpness",             "Canon:Sharpness",             cb::element, 1, 0x0001, 15},
    {"CANON", line, "CCD ISO",               "Canon:CameraISO",             cb::numbers},
    {"CANON", line, "Metering Mode",         "Canon:MeteringMode",          cb::element, 1, 0x0001, 17},
    {"CANON", line, "AF Point",              "Canon:AFPoint",               cb::element, 1, 0x0001, 19},
    {"CANON", line, "Exposure Mode",         "Canon:CanonExposureMode",     cb::element, 1, 0x0001, 20},
    {"CANON", line, "Long focal",            "Canon:MaxFocalLength",        cb::element, 1, 0x0001, 23, 25},
    {"CANON", line, "Short focal",           "Canon:MinFocalLength",        cb::element, 1, 0x0001, 24, 25},
    {"CANON", line, "Focal Units",           "Canon:FocalUnits",            cb::element, 1, 0x0001, 25},
    {"CANON", line, "Flash Details",         "Canon:FlashActivity",         cb::element, 1, 0x0001, 28},
    {"CANON", line, "White balance",         "Canon:WhiteBalance",          cb::element, 1, 0x0004, 7},
    {"CANON", line, "Sequence Number",       "Canon:SequenceNumber",        cb::element, 1, 0x0004, 8},
    {"CANON", line, "OpticalZoom Step",      "Canon:OpticalZoomCode",       cb::element, 1, 0x0004, 10},
    {"CANON", line, "AF point",              "Canon:AFPointsInFocus",       cb::element, 1, 0x0004, 13},
    {"CANON", line, "Flash bias",            "Canon:FlashExposureComp",     cb::numbers},
    {"CANON", line, "Distance",              "Canon:FocusDistanceUpper",    cb::element, 1, 0x0004, 18},
};
// clang-format on

// Disagreements whose reason is known. A file of "*" stands for every file,
// a tag of "*" for every tag of the file.
struct known_disagreement {
    // The file name without its directory, which is the form the test compares.
    const char* file;
    // Compared exactly, case included: the entry for "AF point" covers the shot information line
    // but not the "AF Point" line of the camera settings.
    const char* tag_name;
    // For the reader of the table; the test itself uses only the file and the tag name.
    const char* reason;
};

// clang-format off
const known_disagreement known_disagreements[] = {
    // The Canon line table reads these elements on purpose.
    {"*", "Self Timer",      "the line reads element 1 (the macro mode, like the line before it); the self-timer is element 2"},
    {"*", "Sequence Number", "plain lines read element index - 1: element 8 is the slow-shutter setting, the sequence number is 9"},
    {"*", "AF point",        "plain lines read element index - 1: element 13 is the flash guide number, the AF points are 14"},
    {"*", "Distance",        "plain lines read element index - 1: element 18 is the control mode, the focus distance is 19"},
    {"canon_ixus_exiforg.jpg", "CCD ISO", "wording only: code 0 reads \"Not used\" where exiftool writes \"n/a\""},
    // Notes whose bytes do not lie where their maker's layout says.
    {"canon_eos_rebel_t3i.jpg", "*", "the Exif block was rewritten big-endian while the note stayed little-endian; the note is read in the block's order"},
    {"canon_hdr_no.jpg",        "*", "the note was moved by 128 bytes when the file was rewritten (exiftool adjusts the base); its offsets miss their values"},
    {"olympus_pen_e-p3.jpg",    "*", "newer Olympus note (\"OLYMPUS\" and a byte order, directory at byte 12, offsets from the note): not a known layout"},
    {"sanyo_s1.jpg", "Special Mode", "the note's value offsets do not point at its values (exiftool warns about bad offsets too)"},
    {"casio_ex-z750.jpg", "ThumbnailOffset", "exiftool gives where it found the preview (2160); the note stores 2130"},
};
// clang-format on

// ---- reading both sides -------------------------------------------------

std::string trim_end(std::string text, const char* chars) {
    // A text made up only of the given characters trims to an empty one.
    const std::size_t end = text.find_last_not_of(chars);
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

std::string unquoted(const std::string& text) {
    // The length test matters for a lone quote, which is both the first and the last character and
    // would otherwise count as a quoted text.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
    return text;
}

// The numbers of a text: integers, decimals and n/d rationals (n/0 reads as
// "undef", as exiftool shows it). Anything between them separates.
std::vector<std::string> number_tokens(const std::string& text) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        // A minus is a sign only before a digit and at the start of the text or after a blank or
        // comma. In "18.0-55.0(mm)  F3.5-F5.6" it therefore separates, and the tokens are 18, 55,
        // 3.5 and 5.6, which is how a lens text can match a plain list of four numbers.
        const bool sign = text[i] == '-' && i + 1 < text.size() &&
                          std::isdigit(static_cast<unsigned char>(text[i + 1])) &&
                          (i == 0 || text[i - 1] == ' ' || text[i - 1] == ',');
        if (!sign && !std::isdigit(static_cast<unsigned char>(text[i]))) {
            // These two words stand for values that are no finite number. They become tokens of
            // their own so that the count and order of the tokens stay right; any other character
            // is stepped over.
            if (text.compare(i, 5, "undef") == 0 || text.compare(i, 3, "inf") == 0) {
                out.push_back(text.compare(i, 3, "inf") == 0 ? "inf" : "undef");
                i += out.back().size();
            } else {
                ++i;
            }
            continue;
        }
        // The first character is already known to be a digit or a sign, so the scan starts behind
        // it.
        std::size_t j = i + 1;
        while (j < text.size() &&
               (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == '.' || text[j] == 'e'))
            ++j;
        double value = std::stod(text.substr(i, j - i));
        // A slash makes a rational only when a digit follows it directly. Otherwise the number
        // ends here and the slash is skipped as a separator in the next round.
        if (j + 1 < text.size() && text[j] == '/' && std::isdigit(static_cast<unsigned char>(text[j + 1]))) {
            std::size_t k = j + 1;
            while (k < text.size() && std::isdigit(static_cast<unsigned char>(text[k]))) ++k;
            const double d = std::stod(text.substr(j + 1, k - j - 1));
            j = k;
            // The division is left out for a zero denominator, and the word takes the number's
            // place in the list. The index has to move on here because continue skips the step at
            // the end of the loop.
            if (d == 0) {
                out.push_back("undef");
                i = j;
                continue;
            }
            value /= d;
        }
        char buffer[64];
        // Writes both sides in one spelling: 35/10 and 3.5 both become "3.5", and 24/1 becomes
        // "24". Nine significant digits are enough to keep 32-bit integers apart below a billion,
        // and the result is far shorter than the buffer.
        std::snprintf(buffer, sizeof buffer, "%.9g", value);
        out.push_back(buffer);
        i = j;
    }
    return out;
}

bool same_numbers(const std::vector<std::string>& ours, const std::vector<std::string>& theirs, double scale) {
    // Two texts without a number do not agree: with nothing to compare, a match would mean
    // nothing. Lists of different length never agree, even if one begins with the other.
    if (ours.size() != theirs.size() || ours.empty()) return false;
    for (std::size_t i = 0; i < ours.size(); ++i) {
        // Tokens with the same spelling, the word undef among them, pass before any scaling.
        if (ours[i] == theirs[i]) continue;
        char* end = nullptr;
        const double a = std::strtod(ours[i].c_str(), &end);
        const double b = std::strtod(theirs[i].c_str(), &end) * scale;
        // Allows one percent of the scaled exiftool value, but at least 0.01, which leaves room
        // for rounding. For 7.9 with a scale of 10 the target is 79 and the margin 0.79; for 0.5
        // the margin is 0.01.
        if (std::fabs(a - b) > 0.01 * std::max(1.0, std::fabs(b))) return false;
    }
    return true;
}

// Splits at commas and drops the blanks in front of each item, so "92, 2, 1" gives 92, 2 and 1.
// The result is never empty: a text without a comma, even an empty one, gives one item. An item of
// blanks only is kept as it is.
std::vector<std::string> list_items(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        out.push_back(item.substr(item.find_first_not_of(' ') == std::string::npos ? 0 : item.find_first_not_of(' ')));
        // The check comes after the push, so the text behind the last comma is included.
        if (comma == std::string::npos) return out;
        start = comma + 1;
    }
}

// The codes whose meaning is the given text.
std::set<std::string> codes_meaning(const std::string& codes, const std::string& meaning) {
    // A set, because several codes may share one meaning. With the list "1:Macro,2:Normal" the
    // meaning Normal gives the set holding "2", and a meaning that is not in the list gives an
    // empty set.
    std::set<std::string> out;
    for (const std::string& pair : list_items(codes)) {
        // Only the first colon divides code and meaning, so a meaning may contain colons. An item
        // without a colon, such as the rest of a meaning that was split at a comma, is ignored.
        const std::size_t colon = pair.find(':');
        if (colon != std::string::npos && pair.substr(colon + 1) == meaning) out.insert(pair.substr(0, colon));
    }
    return out;
}

// Finds the first tag of origin 1 that has both the number and the name, or gives nullptr. The
// pointer leads into info.tags, so it is good only while info lives and its tags stay unchanged.
const TTagEntry* stored_tag(const TImageInfo& info, std::uint16_t number, const std::string& name) {
    for (const TTagEntry& tag : info.tags)
        if (tag.origin == 1 && tag.tag_number == number && tag.tag_name == name) return &tag;
    return nullptr;
}

// Whether the stored value and exiftool's agree; `shown` gets both sides.
bool agrees(const TImageInfo& info, const quantity& q, const TTagEntry& tag, const std::string& theirs,
            std::string& shown) {
    // Set before the rules run, so a failure message has both sides whichever rule returns. The
    // element rule replaces it with a fuller text.
    shown = "ours \"" + tag.value_text + "\", exiftool \"" + theirs + "\"";
    switch (q.how) {
        case compare_by::code: {
            // The tag holds the meaning while exiftool gives the bare code, so the meaning is
            // turned back into codes through the tag's own list. A stored text that is not in that
            // list gives no codes and so disagrees.
            const std::set<std::string> codes = codes_meaning(tag.code_list, tag.value_text);
            return codes.count(theirs) > 0;
        }
        case compare_by::text:
            // The quotes have to go first, because the blanks and dots to be trimmed stand inside
            // them: "AUTO  ." in quotes becomes AUTO. Dots are trimmed on the stored side only,
            // where they show zero bytes.
            return trim_end(unquoted(tag.value_text), ". ") == trim_end(theirs, " ");
        case compare_by::numbers:
            return same_numbers(number_tokens(tag.value_text), number_tokens(theirs), q.scale);
        case compare_by::reworded:
            // Formatters such as nikon_color_mode_text take the value in quotes, which exiftool's
            // text lacks, so they are added first. MODE2 from exiftool then becomes "Mode 2 (Adobe
            // RGB)", the form in which the tag is stored. A tag without a formatter disagrees.
            return tag.formatter != nullptr && tag.value_text == tag.formatter("\"" + theirs + "\"");
        case compare_by::element: {
            // A line may show wording in place of the number, so the rule goes back to the array
            // entry the line was made from and reads the element there. If the array number occurs
            // more than once, the last entry is used.
            const TTagEntry* array = nullptr;
            for (const TTagEntry& t : info.tags)
                if (t.origin == 1 && t.tag_number == q.array) array = &t;
            if (array == nullptr) return false;
            const std::vector<std::string> items = list_items(array->value_text);
            // Arrays differ in length, and an element past the end counts as a disagreement. The
            // size is cast to int because per_element may be -1; compared as unsigned, that would
            // become a huge index and fail every row without a divisor.
            if (q.element >= int(items.size()) || q.per_element >= int(items.size())) return false;
            // std::stod throws on an item that does not start with a number, so the array's stored
            // value has to be a plain list of numbers.
            double ours = std::stod(items[std::size_t(q.element)]);
            if (q.per_element >= 0) ours /= std::stod(items[std::size_t(q.per_element)]);
            // Built only now, when the index is known to be in range. It names the element next to
            // the line's text, since the two can differ.
            shown = "ours element " + std::to_string(q.element) + " = " + items[std::size_t(q.element)] + " (line \"" +
                    tag.value_text + "\"), exiftool \"" + theirs + "\"";
            const std::vector<std::string> their_numbers = number_tokens(theirs);
            // One element can only be set against one number; a text without a number or with
            // several disagrees.
            if (their_numbers.size() != 1) return false;
            // The stored items are unsigned. An element of 65535 meets -1 from exiftool through
            // the second test below, because -1 + 65536 is 65535.
            const double b = std::stod(their_numbers[0]);
            // exiftool shows the 16-bit elements signed.
            return std::fabs(ours - b) <= 0.01 * std::max(1.0, std::fabs(b)) || std::fabs(ours - (b + 65536)) < 0.5;
        }
    }
    // Each rule returns inside the switch, so this is reached only with a value outside the enum.
    return false;
}

// Totals for one make. What compared holds beyond agreed and known together is the number of
// unexpected disagreements, each of which has also been reported as a failure.
struct maker_figures {
    int files = 0;
    int compared = 0;
    int agreed = 0;
    int known = 0;
};

TEST(maker_note_corpus, stored_tags_agree_with_exiftool) {
    const std::string dir = test::corpus_dir();
    PIXELVANE_SKIP_WITHOUT_CORPUS(PIXELVANE_CORPUS_DIR);
    // Files of other makes are passed over. MINOL has no row in quantities, so its files are
    // counted but nothing in them is compared.
    const std::set<std::string> keys_with_tables = {"NIKON", "OLYMP", "CASIO", "FUJIF",
                                                    "CANON", "SEIKO", "SANYO", "MINOL"};
    std::map<std::string, maker_figures> figures;
    // Holds the entries as the table writes them, with "*" kept, so the check at the end can look
    // them up directly.
    std::set<std::pair<std::string, std::string>> known_seen;

    for (const std::string& path : test::corpus_files({".jpg", ".jpeg", ".tif", ".tiff", ".nef"})) {
        // The exiftool reading lies next to the image, under the image's full name with a suffix.
        // An image without one, or with an empty one, is passed over without a failure.
        const auto json = test::read_exiftool_json(path + ".exiftool.json");
        if (!json || json->empty()) continue;
        // A new object for each file, so no tags carry over from the image before. The info
        // reference and tag pointers below are used only within this round of the loop.
        TimgData data(build_traces_and_tags);
        data.read_metadata(path);
        // Catches files that gave no Exif data as well as those whose Exif data has no maker note.
        if (!data.exif() || data.exif()->maker_note_bytes.empty()) continue;
        const TImageInfo& info = *data.exif();
        const std::string key = make_key(info.camera_make);
        if (keys_with_tables.count(key) == 0) continue;
        // Also works for a path without a slash: npos + 1 wraps to 0 and the whole path is taken.
        const std::string file = path.substr(path.find_last_of('/') + 1);
        SCOPED_TRACE(file);
        maker_figures& f = figures[key];
        ++f.files;

        for (const quantity& q : quantities) {
            if (q.make_key != key) continue;
            const TTagEntry* tag = q.tag_number == line ? nullptr : stored_tag(info, q.tag_number, q.tag_name);
            if (q.tag_number == line) {
                // The lookup goes by label only. Where two lines share a label, as "Focus Mode"
                // does, it gives the first, which is the one the table row describes.
                const std::int32_t index = info.find_tag(q.tag_name);
                if (index >= 0) tag = &info.tags[std::size_t(index)];
            }
            const auto theirs = json->find(q.exiftool_key);
            // A quantity is compared only when both sides have it. A tag that the decoder does not
            // produce is therefore no failure here; it only lowers the compared count.
            if (tag == nullptr || theirs == json->end()) continue;
            ++f.compared;
            std::string shown;
            const bool same = agrees(info, q, *tag, theirs->second.text, shown);
            const known_disagreement* known = nullptr;
            // The loop does not stop at a match, so the last fitting entry is credited. For "Self
            // Timer" in canon_hdr_no.jpg that is the entry for the whole file, not the earlier one
            // for every file.
            for (const known_disagreement& k : known_disagreements)
                if ((std::string(k.file) == "*" || k.file == file) &&
                    (std::string(k.tag_name) == "*" || k.tag_name == std::string(q.tag_name)))
                    known = &k;
            if (same) {
                ++f.agreed;
                // Only an entry that names both a file and a tag is called outdated when the
                // values agree. Entries with a "*" cover many values, and some of those can agree
                // by chance, for instance when the self-timer element happens to equal the macro
                // mode.
                if (known && std::string(known->file) != "*" && std::string(known->tag_name) != "*")
                    ADD_FAILURE() << q.tag_name << " now agrees; drop it from the known disagreements";
            } else if (known) {
                ++f.known;
                known_seen.insert({known->file, known->tag_name});
            } else {
                // Does not end the test, so one run lists all the disagreements in the corpus.
                ADD_FAILURE() << q.tag_name << " (" << q.exiftool_key << "): " << shown;
            }
        }
    }

    // Keeps the table in step with the corpus: an entry that excused nothing in this run fails.
    // Taking an image out of the corpus therefore means removing its entries here as well.
    for (const known_disagreement& k : known_disagreements)
        EXPECT_TRUE(known_seen.count({k.file, k.tag_name}))
            << "unused known disagreement " << k.file << " " << k.tag_name;
    // The map is ordered by key, so the makes are printed in the same order on each run, which
    // makes two runs easy to compare.
    for (const auto& [key, f] : figures)
        std::printf("[ corpus   ] %-5s files %2d, compared %3d, agree %3d, known disagreements %3d\n", key.c_str(),
                    f.files, f.compared, f.agreed, f.known);
}

}  // namespace
}  // namespace pixelvane
