/*
 * Builds the help text from a fixed template and one paragraph made at run time. That paragraph
 * lists the image file extensions a folder stands for, so it is put together from the registry's
 * list, broken into lines and set in place of a marker in the template. The rest of the template
 * carries its own line breaks and is not wrapped again.
 */
#include "cli/usage_text.h"

#include "formats/registry.h"

namespace pixelvane {

namespace {

// The text's lines are at most this long.
constexpr std::size_t usage_width = 78;

// Words joined into lines of at most usage_width characters.
std::string wrapped(std::string_view words) {
    // text collects the finished lines and line the one being filled, which has no line break yet.
    std::string text, line;
    std::size_t start = 0;
    while (start < words.size()) {
        std::size_t end = words.find(' ', start);
        // The last word has no space after it and runs to the end of the input.
        if (end == std::string_view::npos) end = words.size();
        const std::string_view word = words.substr(start, end - start);
        // The 1 counts the space before the word. With 70 characters in the line, a word of 7
        // makes 78 and still fits, while a word of 8 makes 79 and starts a new line. An empty line
        // takes its word whatever the length, so a word longer than the width stands unbroken on a
        // line of its own, and no empty line is put out before it.
        if (!line.empty() && line.size() + 1 + word.size() > usage_width) {
            text += line + "\n";
            line.clear();
        }
        // The space goes before a word and not after it, so a finished line has no trailing space
        // when single spaces part the words.
        line.append(line.empty() ? "" : " ").append(word);
        // Steps over the space. After the last word this is one past the size, which ends the
        // loop.
        start = end + 1;
    }
    // The line still being filled has not been added to text yet. The closing line break is part
    // of the result, so a paragraph put into the template needs none after it.
    return text + line + "\n";
}

// The marker @FOLDERS@ stands where the folder paragraph goes and has no line break behind it,
// because the wrapped paragraph brings its own. Adding one here would leave an empty line before
// --files-from. Lines added to this text have to be broken by hand, with the indent of their
// neighbours.
const char* const usage_template =
    "Usage: pixelvane-cli strip [--all [--keep GROUPS]] [--dry-run] [--reveal] [--output DIR] [--jobs N]\n"
    "                           FILE|FOLDER...\n"
    "       pixelvane-cli restore FILE|FOLDER...\n"
    "       pixelvane-cli check [--all [--keep GROUPS]] FILE|FOLDER...\n"
    "       pixelvane-cli info [--json] [--verbose] [--keep GROUPS] FILE|FOLDER...\n"
    "       pixelvane-cli reveal [--json] FILE|FOLDER...\n"
    "       pixelvane-cli strip --all [--keep GROUPS] - | check --all - | info -\n"
    "       pixelvane-cli --help | --version\n"
    "\n"
    "strip    Removes the Exif block, the IPTC block and the comment from each\n"
    "         JPEG file without re-encoding the image. A file that gets smaller is\n"
    "         replaced; the original is kept beside it as FILE.backup-NNN.\n"
    "         PNG, WebP, JPEG XL, HEIC/HEIF/AVIF and TIFF files, recognised by\n"
    "         their content, lose all their metadata in both modes; the picture\n"
    "         data is copied byte for byte. Raw camera files are left as they are.\n"
    "  --all        removes all metadata, wherever it sits in the file\n"
    "  --keep GROUPS  with --all, keeps these groups (a comma list): date (the\n"
    "               date taken), camera (make, model, lens, exposure), copyright\n"
    "               (copyright and artist), location (the GPS position)\n"
    "  --dry-run    logs what a run would do and changes nothing\n"
    "  --reveal     says under each file what of what it reveals (see reveal)\n"
    "               was removed and what was kept\n"
    "  --output DIR writes the stripped copies into DIR under the same names and\n"
    "               leaves the originals as they are (no backups)\n"
    "  --jobs N     works on N files at the same time (default: one per\n"
    "               processor)\n"
    "restore  Puts each file's first backup (the original before its first\n"
    "         strip) back under the file's name, when the name still holds the\n"
    "         file stripped from it (or nothing); later backups stay.\n"
    "check    Changes nothing; lists each file that still holds metadata a strip\n"
    "         (with --all: a strip --all) would remove. Exit status 0 when none\n"
    "         does, 1 when a file does, 2 when a file could not be read.\n"
    "info     Prints the metadata that a strip would remove, block by block\n"
    "         (Exif, GPS, maker note, IPTC, comment, PNG and TIFF text, XMP); a\n"
    "         JPEG's later pictures (a gain map, a stereo pair) follow under\n"
    "         \"-- Picture 2 --\" and so on (in JSON: \"pictures\").\n"
    "  --keep GROUPS  marks the lines a strip --all --keep GROUPS keeps\n"
    "  --json       prints it as a JSON array\n"
    "  --verbose    adds the tags no table names\n"
    "reveal   Changes nothing; says in plain words what each file tells about a\n"
    "         person, a place or a device (location, time, device and serial\n"
    "         numbers, people, software and edits, hidden pictures, identifiers,\n"
    "         free text), each line naming where it was found.\n"
    "  --json       prints it as a JSON array\n"
    "\n"
    "@FOLDERS@"
    "  --files-from FILE  also takes the paths listed in FILE (- for standard\n"
    "                     input), one per line\n"
    "  -0, --null         the paths in the --files-from list end with NUL bytes\n"
    "  --                 ends the options: what follows is a path\n"
    "\n"
    "- as the only path reads one file of any format from standard input:\n"
    "strip --all writes its clean copy (or the input as it came, when there is\n"
    "nothing to drop) to standard output and its log to standard error; check\n"
    "--all and info report it as -. Input that cannot be cleaned writes nothing\n"
    "to standard output (exit 1; 2 when no format reads it).\n"
    "\n"
    "Exit status: 0 when every file was handled, 1 when a file had an error (for\n"
    "check: holds metadata, and 2 when a file could not be read), 2 for a usage\n"
    "error. SIGINT, SIGTERM and SIGHUP start no more files, in every command:\n"
    "the run ends after the files in progress, says it was stopped and exits\n"
    "with 128 + the signal's number (130 for Ctrl-C); an output that can no\n"
    "longer be written stops it the same way (exit 141).\n";

}  // namespace

std::string usage_text() {
    std::string text = usage_template;
    // The joined string is a temporary that lives until the end of this statement, which is long
    // enough for the view wrapped takes of it; what comes back is a string of its own.
    const std::string folders = wrapped("A folder stands for the image files below it (" + listed_extensions_text() +
                                        "; hidden folders, links to folders, backups and the --output folder left "
                                        "out); the log names them relative to it. Only regular files are read.");
    // 9 is the length of "@FOLDERS@" and has to change with the marker. The marker must stay in
    // the template: without it find gives npos, and replace throws std::out_of_range.
    text.replace(text.find("@FOLDERS@"), 9, folders);
    return text;
}

}  // namespace pixelvane
