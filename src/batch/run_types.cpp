/*
 * Splits paths at the last separator and logs a file's part as one to three entries.
 */
#include "batch/run_types.h"

namespace pixelvane {

FileRec file_rec_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return {path, ""};
    // "/a/b" gives "b" and "/a/"; "/a/" gives an empty name.
    return {path.substr(slash + 1), path.substr(0, slash + 1)};
}

void RunLog::append_file(const LoggedFile& file) {
    append(file.entry);
    // Joins the notes only when both exist, so a lone one gains no blank line.
    const char* const between = file.note.empty() || file.reveal_note.empty() ? "" : "\r\n";
    if (!file.note.empty() || !file.reveal_note.empty()) append(file.note + between + file.reveal_note);
    if (!file.names_note.empty()) append(file.names_note);
}

}  // namespace pixelvane
