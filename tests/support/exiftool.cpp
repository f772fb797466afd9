/*
 * Finds exiftool, runs it through run_program and reads its JSON report in two ways. TagCollector
 * takes parser events and fills ExiftoolTags, which keeps the spelling of numbers; exiftool_json
 * and exiftool_keys build whole nlohmann documents instead. Bytes in memory go through a temporary
 * file whose name is added as the last argument.
 */
#include "exiftool.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <utility>

namespace pixelvane::test {

namespace {

// Takes the parser's events and keeps the tags of the first object in the
// top array. The parser hands a floating-point number over with the text it
// was read from, which is kept instead of the double.
class TagCollector : public nlohmann::json_sax<nlohmann::json> {
public:
    // Open containers: the top array is 1, the tags object 2, a tag's array 3.
    static constexpr int in_top_array = 1;
    static constexpr int in_tags = 2;
    static constexpr int in_tag_array = 3;

    // True when the text's top array opened with an object.
    bool found() const { return top_is_array_ && found_; }
    // Moves the tags out, so it is good for one call, after the parse.
    ExiftoolTags take_tags() { return std::move(tags_); }

    bool null() override { return scalar("null", false); }
    bool boolean(bool value) override { return scalar(value ? "true" : "false", false); }
    bool number_integer(number_integer_t value) override { return scalar(std::to_string(value), true); }
    bool number_unsigned(number_unsigned_t value) override { return scalar(std::to_string(value), true); }
    // An integer too large for 64 bits arrives here too, so its digits are all kept.
    bool number_float(number_float_t, const string_t& spelled) override { return scalar(spelled, true); }
    bool string(string_t& value) override { return scalar(std::move(value), false); }
    bool binary(binary_t&) override { return true; }  // JSON text holds none

    bool start_object(std::size_t) override {
        // top_items_ counts items of every kind, so only an object in first place is collected: in
        // [1, {"a": 1}] the 1 has raised the count before the object opens, and found_ stays
        // false.
        if (depth_ == in_top_array && top_items_++ == 0) found_ = collecting_ = true;
        ++depth_;
        return true;
    }
    bool key(string_t& name) override {
        // Keys of deeper objects are ignored, so key_ goes on naming the current tag.
        if (collecting_ && depth_ == in_tags) key_ = std::move(name);
        return true;
    }
    bool end_object() override {
        if (--depth_ == in_top_array) collecting_ = false;
        return true;
    }
    bool start_array(std::size_t) override {
        if (depth_ == 0) top_is_array_ = true;
        if (depth_ == in_top_array) ++top_items_;
        if (collecting_ && depth_ == in_tags) {
            // A repeated tag starts afresh, so the last one wins. The pointer stays valid while
            // other tags are added, because map elements do not move.
            array_ = &tags_[key_];
            *array_ = ExiftoolValue();
            array_->is_array = true;
        }
        ++depth_;
        return true;
    }
    bool end_array() override {
        // An inner array closes at depth 3 and leaves array_ set, so the items after it still
        // reach the tag's array.
        if (--depth_ == in_tags) array_ = nullptr;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) override { return false; }

private:
    ExiftoolTags tags_;
    std::string key_;
    ExiftoolValue* array_ = nullptr;  // the tag's array being filled
    int depth_ = 0;
    int top_items_ = 0;
    bool top_is_array_ = false;
    bool collecting_ = false;  // inside the first object of the top array
    bool found_ = false;

    // Stores a value by depth. At depth 3 a non-null array_ tells a tag's array from an object
    // nested in the tag; values in such an object, or deeper, are dropped. Returning true keeps
    // the parser going.
    bool scalar(std::string text, bool is_number) {
        if (depth_ == in_top_array) ++top_items_;
        if (collecting_ && depth_ == in_tags) {
            ExiftoolValue& value = tags_[key_] = ExiftoolValue();
            value.text = std::move(text);
            value.is_number = is_number;
        } else if (array_ != nullptr && depth_ == in_tag_array) {
            array_->items.push_back(std::move(text));
        }
        return true;
    }
};

}  // namespace

std::optional<ExiftoolTags> parse_exiftool_json(std::string_view text) {
    TagCollector collector;
    // Both checks are needed: "{}" and "[]" parse without error, yet neither holds a first object
    // in a top array.
    if (!nlohmann::json::sax_parse(text, &collector) || !collector.found()) return std::nullopt;
    return collector.take_tags();
}

std::optional<ExiftoolTags> read_exiftool_json(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream all;
    all << in.rdbuf();
    return parse_exiftool_json(all.str());
}

std::string exiftool_path() {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string d; std::getline(dirs, d, ':');)
        if (!d.empty() && ::access((d + "/exiftool").c_str(), X_OK) == 0) return d + "/exiftool";
    return {};
}

ChildResult run_exiftool(const std::vector<std::string>& args) {
    const std::string exiftool = exiftool_path();
    if (exiftool.empty()) return {-1, "", "exiftool is not installed"};
    // exiftool is looked up on the caller's PATH but runs with this fixed one, so the test
    // machine's other variables cannot change its output.
    return run_program(exiftool, args, {"PATH=/usr/bin:/bin"});
}

ChildResult run_exiftool_on_bytes(const std::vector<std::string>& args, const std::string& bytes) {
    // A writable array, since mkstemp puts the chosen name in place of the X's.
    char path[] = "/tmp/pixelvane-exiftool-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) return {-1, "", "cannot make a temporary file"};
    ::close(fd);
    // The unnamed stream is destroyed at the end of this statement, which flushes the bytes before
    // exiftool opens the file.
    std::ofstream(path, std::ios::binary) << bytes;
    std::vector<std::string> with_file = args;
    with_file.push_back(path);
    ChildResult run = run_exiftool(with_file);
    std::remove(path);
    return run;
}

std::optional<nlohmann::json> exiftool_json(const std::vector<std::string>& args) {
    std::vector<std::string> with_json = {"-j"};
    with_json.insert(with_json.end(), args.begin(), args.end());
    const ChildResult run = run_exiftool(with_json);
    // Only a negative status stops here; a run that exits with an error may still have printed a
    // report.
    if (run.status < 0) return std::nullopt;
    // With exceptions off, broken text gives a discarded value, which is not an array.
    nlohmann::json report = nlohmann::json::parse(run.out, nullptr, false);
    if (!report.is_array()) return std::nullopt;
    return report;
}

std::optional<std::vector<std::string>> exiftool_keys(const std::string& bytes) {
    if (!exiftool_installed()) return std::nullopt;
    const ChildResult run = run_exiftool_on_bytes({"-j", "-G0", "-a", "-u"}, bytes);
    // ordered_json keeps the keys as printed, where plain json would sort them.
    const nlohmann::ordered_json report = nlohmann::ordered_json::parse(run.out, nullptr, false);
    std::vector<std::string> keys;
    // A report without a leading object leaves the list empty; nullopt is kept for a missing
    // exiftool.
    if (report.is_array() && !report.empty() && report[0].is_object())
        for (const auto& [key, value] : report[0].items()) keys.push_back(key);
    return keys;
}

}  // namespace pixelvane::test
