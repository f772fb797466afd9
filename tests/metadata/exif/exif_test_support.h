#pragma once

#include <memory>
#include <string>

#include "metadata/exif/image_info.h"
#include "metadata/img_data.h"
#include "tiff_builder.h"

namespace pixelvane::test {

// Sets a module setting for the life of the object.
template <class T>
class setting_guard {
public:
    setting_guard(T& setting, T value) : setting_(setting), saved_(setting) { setting_ = value; }
    ~setting_guard() { setting_ = saved_; }
    setting_guard(const setting_guard&) = delete;
    setting_guard& operator=(const setting_guard&) = delete;

private:
    T& setting_;
    T saved_;
};

// Puts an APP1 content into record 1 of a container as the segment scan does
// and runs the Exif hand-off. The length field is taken from the content's
// first two bytes unless one is given.
inline void decode_segment(TimgData& d, const std::string& content, int length = -1) {
    tSection& r = d.section(1);
    r.content = content;
    r.marker = 0xE1;
    r.length =
        length >= 0 ? length : (content.size() >= 2 ? (std::uint8_t(content[0]) << 8) | std::uint8_t(content[1]) : 0);
    d.exif_section = &r;
    d.block = content;
    d.error_text = not_exif_text;
    d.decode_exif_segment();
}

// The lines of a trace, without the CR LF in front of each.
inline std::vector<std::string> trace_lines(const std::string& trace) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while ((at = trace.find("\r\n", at)) != std::string::npos) {
        at += 2;
        const std::size_t next = trace.find("\r\n", at);
        lines.push_back(trace.substr(at, next == std::string::npos ? std::string::npos : next - at));
    }
    return lines;
}

}  // namespace pixelvane::test
