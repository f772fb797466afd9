/*
 * Builds the reveal report one file at a time: write_reveal_report reads a path, writes its result
 * as text or as a JSON array element, then goes on to the next. A file that cannot be read still
 * gets its own entry and only changes the exit status.
 */
#include "cli/reveal_report.h"

#include <nlohmann/json.hpp>
#include <ostream>

#include "base/text_escape.h"

namespace pixelvane {

namespace {

void write_text(const RevealedFile& file, std::ostream& out) {
    out << "== " << escaped_utf8(file.path) << " ==\n";
    if (!file.error.empty()) {
        out << "Cannot read: " << file.error << '\n';
        return;
    }
    if (file.found.findings.empty()) out << nothing_revealed_text << '\n';
    for (const Finding& f : file.found.findings) out << finding_line(f) << '\n';
}

nlohmann::ordered_json file_json(const RevealedFile& file) {
    nlohmann::ordered_json object;
    // Escaped because dump throws on a string that is not valid UTF-8, and a path may hold
    // arbitrary bytes.
    object["path"] = escaped_utf8(file.path);
    if (!file.error.empty()) {
        object["error"] = file.error;
        return object;
    }
    auto findings = nlohmann::ordered_json::array();
    for (const Finding& f : file.found.findings)
        findings.push_back({{"category", category_key(f.category)}, {"text", f.text}, {"sources", f.sources}});
    object["findings"] = std::move(findings);
    object["tags"] = file.found.tags;
    return object;
}

}  // namespace

int write_reveal_report(const std::vector<std::string>& paths, const RevealOptions& options, std::ostream& out,
                        const std::function<bool()>& stop) {
    int status = 0;
    if (options.json) out << "[";
    // The separator goes before each entry, so no comma trails even when stop ends the loop early:
    // two files give "[", newline, object, comma, newline, object, then the closing bracket.
    bool first = true;
    for (const std::string& path : paths) {
        if (stop && stop()) break;
        const RevealedFile file = reveal_one(path);
        if (!file.error.empty()) status = 1;
        if (options.json)
            out << (first ? "\n" : ",\n") << file_json(file).dump(2);
        else
            write_text(file, out);
        first = false;
    }
    if (options.json) out << "\n]\n";
    out << std::flush;
    return status;
}

}  // namespace pixelvane
