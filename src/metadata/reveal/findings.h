#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pixelvane {

// What a picture tells about a person, a place or a device, in plain words:
// the findings of `pixelvane-cli reveal`, and the short tags that name them
// for the strip's log and the window.

enum class FindingCategory { location, time, device, people, software, hidden_pictures, identifiers, text };

// The heading of a category's line: "Location", "Taken", "Device", "People",
// "Software and history", "Hidden pictures", "Identifiers", "Text".
std::string_view category_title(FindingCategory category);
// The category's key in JSON: "location", "time", "device", "people",
// "software", "hidden_pictures", "identifiers", "text".
std::string_view category_key(FindingCategory category);

// One line of the findings: what was found in one category, as a phrase
// ("48.85837 N, 2.29448 E, 35 m above sea level"), and where it was found
// ("Exif GPS", "XMP", "IPTC caption"), each place once, in the order met.
struct Finding {
    FindingCategory category = FindingCategory::location;
    std::string text{};
    std::vector<std::string> sources{};

    bool operator==(const Finding&) const = default;
};

// The short tags of what a file reveals, each once, in this order:
inline constexpr std::string_view reveal_tag_order[] = {
    "location",             // a position (GPS, ISO 6709) or a named place
    "time",                 // when the picture was taken
    "device",               // make, model, lens
    "serial",               // a body, lens or internal serial number
    "owner",                // a person's name as author, copyright holder or camera owner
    "people",               // people shown (named faces, persons in the picture) or contact details
    "software",             // the programs and the edit history
    "hidden picture",       // a thumbnail, preview or other picture beside the main one
    "uncropped thumbnail",  // a thumbnail whose content is not the picture's
    "identifiers",          // unique ids that tie copies of the picture together
    "text",                 // free text: descriptions, comments, keywords
};

// The words of a tag for a log line: "device serial" for "serial", "owner
// name" for "owner", "date taken" for "time"; the tag itself otherwise.
std::string_view tag_phrase(std::string_view tag);

struct FileFindings {
    std::vector<Finding> findings{};  // one per category found, in category order
    std::vector<std::string> tags{};  // in the order of reveal_tag_order
    std::string format{};             // the format the file was read as ("JPEG", "PNG")
};

// Reads the file at path with the decoders `info` uses (no network, nothing
// written) and answers what it reveals. Throws io_error when the file cannot
// be opened or read, format_error when its content is not a format Pixelvane
// reads or its structure cannot be followed.
FileFindings reveal_file(const std::string& path);

// The tags alone (reveal_file(path).tags).
std::vector<std::string> reveal_tags(const std::string& path);

// The line of a finding: "Location: 48.85837 N, 2.29448 E (Exif GPS)".
std::string finding_line(const Finding& finding);

// The note a strip writes under a file's entry: the tags of the source that
// the copy no longer has, and those it still has, as their phrases:
// "   removed: location, device serial; kept: date taken". Empty when the
// source revealed nothing.
std::string reveal_change_note(const std::vector<std::string>& before, const std::vector<std::string>& after);
// True for a line reveal_change_note writes.
bool is_reveal_change_note(std::string_view line);

// The line of a file that reveals nothing.
inline constexpr std::string_view nothing_revealed_text = "Nothing that identifies a person, place or device.";

}  // namespace pixelvane
