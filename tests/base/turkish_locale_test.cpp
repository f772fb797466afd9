#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <locale>
#include <stdexcept>
#include <string>

#include "byte_builder.h"
#include "makernote_builder.h"
#include "metadata/exif/image_info.h"
#include "metadata/img_data.h"

namespace pixelvane {
namespace {

using test::camera_exif;
using test::directory_builder;

// Runs a test with the global C and C++ locales set to Turkish, where the
// capital of i is the dotted İ and the small letter of I the dotless ı, so
// that a case conversion that follows the locale changes "TIF" and "Minolta"
// into texts that match nothing. The locales are put back afterwards.
class turkish_locale : public ::testing::Test {
protected:
    static constexpr const char* name = "tr_TR.UTF-8";
    std::string saved_c_locale;
    std::locale saved_cpp_locale;

    void SetUp() override {
        saved_c_locale = std::setlocale(LC_ALL, nullptr);
        if (std::setlocale(LC_ALL, name) == nullptr) GTEST_SKIP() << name << " is not installed";
        try {
            saved_cpp_locale = std::locale::global(std::locale(name));
        } catch (const std::runtime_error&) {
            GTEST_SKIP() << name << " is not available to the C++ library";
        }
        // The locale bites: the C library's conversions miss the ASCII pair.
        // (The letters go through volatile so that the compiler, which
        // assumes the "C" locale, does not fold the calls.)
        volatile int capital_i = 'I', small_i = 'i';
        ASSERT_NE('i', std::tolower(capital_i));
        ASSERT_NE('I', std::toupper(small_i));
    }
    void TearDown() override {
        std::locale::global(saved_cpp_locale);
        std::setlocale(LC_ALL, saved_c_locale.c_str());
    }
};

camera_exif with_note(const std::string& make, test::maker_note_layout note) {
    return {.make = make, .note = std::move(note)};
}

// An entry no maker table names: a recognised make traces it as Unknown.
directory_builder unknown_entry() { return directory_builder().shorts(0x7001, {9}); }

TEST_F(turkish_locale, extensions_choose_the_reader) {
    const camera_exif exif = with_note("Canon", test::bare_note(unknown_entry()));
    struct Case {
        const char* name;
        bool tiff;
    };
    for (const Case& c :
         {Case{"SCAN.TIF", true}, Case{"SCAN.TIFF", true}, Case{"RAW.NEF", true}, Case{"PHOTO.JPG", false},
          Case{"PHOTO.JPEG", false}, Case{"PHOTO.JPE", false}, Case{"Photo.Jpg", false}}) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        test::write_file(dir.file(c.name), c.tiff ? exif.tiff() : exif.jpeg());
        TimgData data(build_traces_and_tags);
        EXPECT_TRUE(data.read_metadata(dir.file(c.name)));
        EXPECT_EQ("<none>", data.error_text);
        EXPECT_NE(nullptr, data.exif());
        if (!data.exif()) continue;
        EXPECT_EQ(c.tiff, data.exif()->is_tiff);
        EXPECT_EQ("Canon", data.exif()->tag_text("make"));
    }
}

TEST_F(turkish_locale, make_keys_find_their_maker_note_layout) {
    struct Case {
        const char* make;
        test::maker_note_layout note;
    };
    for (const Case& c : {
             Case{"Minolta", test::bare_note(unknown_entry())},
             Case{"MINOLTA", test::bare_note(unknown_entry())},
             Case{"minolta", test::bare_note(unknown_entry())},
             Case{"Nikon", test::bare_note(unknown_entry())},
             Case{"Casio", test::bare_note(unknown_entry())},
             Case{"Fujifilm", test::fuji_note(unknown_entry())},
             Case{"Seiko Epson", test::seiko_note(unknown_entry())},
         }) {
        SCOPED_TRACE(c.make);
        test::TempDir dir;
        test::write_file(dir.file("note.jpg"), with_note(c.make, c.note).jpeg());
        TimgData data(build_traces_and_tags);
        EXPECT_TRUE(data.read_metadata(dir.file("note.jpg")));
        EXPECT_NE(nullptr, data.exif());
        if (!data.exif()) continue;
        EXPECT_EQ("\r\nUnknown = 9", data.exif()->maker_note_trace);
    }
}

}  // namespace
}  // namespace pixelvane
