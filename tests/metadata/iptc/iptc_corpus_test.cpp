#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "corpus.h"
#include "exiftool.h"
#include "metadata/img_data.h"
#include "metadata/iptc/iptc_data.h"

namespace pixelvane {
namespace {

namespace fs = std::filesystem;

std::string corpus_folder() {
    std::error_code ec;
    return fs::is_directory(PIXELVANE_CORPUS_DIR, ec) ? PIXELVANE_CORPUS_DIR : "";
}

// exiftool reports IPTC text as UTF-8: it takes the bytes as Latin-1 unless
// the envelope names UTF-8 (ESC % G). Values here are kept as bytes.
std::string as_exiftool_text(const std::string& bytes, bool utf8) {
    if (utf8) return bytes;
    std::string out;
    for (char c : bytes) {
        const auto b = std::uint8_t(c);
        if (b < 0x80) {
            out += c;
        } else {
            out += char(0xC0 | (b >> 6));
            out += char(0x80 | (b & 0x3F));
        }
    }
    return out;
}

// The reader picks the TIFF path by these extensions (ASCII case ignored).
bool is_tiff_structured(const std::string& file_name) {
    std::string ext = fs::path(file_name).extension().string();
    std::ranges::transform(ext, ext.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return ext == ".tif" || ext == ".tiff" || ext == ".nef";
}

struct field {
    const char* exiftool_key;
    const char* name;
};
constexpr field compared_fields[] = {
    {"IPTC:Keywords", "Keywords"},
    {"IPTC:City", "City"},
    {"IPTC:Caption-Abstract", "ImageCaption"},
    {"IPTC:By-line", "ByLine"},
};

TEST(iptc_corpus, agrees_with_exiftool) {
    const std::string folder = corpus_folder();
    PIXELVANE_SKIP_WITHOUT_CORPUS(PIXELVANE_CORPUS_DIR);
    int files = 0, compared = 0;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string json_name = e.path().filename().string();
        if (!json_name.ends_with(".exiftool.json")) continue;
        const auto json = test::read_exiftool_json(e.path().string());
        ASSERT_TRUE(json) << json_name;
        if (std::ranges::none_of(*json, [](const auto& kv) { return kv.first.starts_with("IPTC:"); })) continue;
        const std::string file_name = json_name.substr(0, json_name.size() - std::string(".exiftool.json").size());
        SCOPED_TRACE(file_name);
        ++files;

        TimgData container(build_nothing);
        container.read_metadata((fs::path(folder) / file_name).string());
        const std::vector<std::string> lines = iptc_listing(container);
        TIPTCdata iptc(&container);
        if (container.iptc_section) iptc.parse_segment(container.iptc_section->content);
        EXPECT_EQ(iptc.entry_count(), std::ssize(lines));
        // Disagreement: IPTC is taken from a JPEG file's APP13 segment only.
        // A TIFF-structured file keeps it in a directory tag (IPTC-NAA or the
        // Photoshop resources: nikon_d70_fixture.nef, tiff_*.tif), and JPEG
        // data under a .nef name (nikon_d70s_jpeg_named_nef_1.nef) is read as
        // TIFF by its extension and rejected before any segment is seen.
        if (is_tiff_structured(file_name)) {
            EXPECT_FALSE(iptc.has_entries());
            continue;
        }
        const auto charset = json->find("IPTC:CodedCharacterSet");
        const bool utf8 = charset != json->end() && charset->second.texts() == std::vector<std::string>{"\x1B%G"};
        for (const field& f : compared_fields) {
            SCOPED_TRACE(f.name);
            const auto it = json->find(f.exiftool_key);
            const std::string ours = iptc.value_of(f.name, "<absent>");
            if (it == json->end()) {
                EXPECT_EQ("<absent>", ours);
                continue;
            }
            const std::vector<std::string> items = it->second.texts();
            std::string expected;
            for (const std::string& item : items) expected = merge_comma_lists(expected, item);
            if (!is_repeatable_dataset(iptc_dataset_table[TIPTCdata::find_table_row(f.name)].tag_number)) {
                expected = items.front();
            }
            EXPECT_EQ(expected, as_exiftool_text(ours, utf8));
            ++compared;
        }
    }
    EXPECT_LT(0, files);
    EXPECT_LT(0, compared);
}

}  // namespace
}  // namespace pixelvane
