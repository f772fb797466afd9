#include "metadata/format_content.h"

#include "base/byte_source.h"
#include "base/format_error.h"
#include "base/posix_io.h"
#include "formats/registry.h"

namespace pixelvane {

FormatContent read_format_content(const std::string& path) {
    const OpenFile file = open_regular_file(path);
    FileBytes src(file.fd.get(), file.size());
    FormatContent content;
    content.format = format_of_source(src);
    if (!content.format) return content;
    try {
        content.blocks = content.format->survey(src, true).blocks;
    } catch (const format_error& e) {
        // The caller decides whether a damaged structure is the file's error.
        content.structure_error = e.what();
    }
    return content;
}

}  // namespace pixelvane
