// The clean of files held in memory, from a byte span to a byte buffer, as
// the library and its Python module do it, beside memcpy of the same bytes
// in the same run:
//
//     clean_in_memory [--keep GROUPS] FILE...
//
// For each file: the median over rounds of the clean (the row's clean into
// memory and the check of the copy) and of a memcpy, and their ratio. With
// several files, also the files per second of cleaning them all, one after
// another on one core.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "formats/clean_file.h"
#include "formats/registry.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <typename F>
double median_seconds(int rounds, F&& work) {
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
        const auto start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Rounds enough for about a second of work over bytes of this size.
int rounds_for(std::size_t size) { return int(std::clamp<std::size_t>((std::size_t(1) << 28) / (size + 1), 5, 2001)); }

}  // namespace

int main(int argc, char** argv) {
    using namespace pixelvane;
    std::vector<std::string> names, files;
    for (int i = 1; i < argc; ++i) {
        names.emplace_back(argv[i]);
        files.push_back(read_file(argv[i]));
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: clean_in_memory FILE...\n");
        return 2;
    }
    std::vector<const FormatRow*> rows;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const FormatRow* row = format_of_content(std::string_view(files[i]).substr(0, recognition_bytes));
        if (!row) {
            std::fprintf(stderr, "%s: not a format the registry reads\n", names[i].c_str());
            return 2;
        }
        rows.push_back(row);
    }
    std::size_t sink = 0;
    if (files.size() <= 8) {
        for (std::size_t i = 0; i < files.size(); ++i) {
            const std::string& bytes = files[i];
            std::string copy(bytes.size(), '\0');
            const int rounds = rounds_for(bytes.size());
            const double clean = median_seconds(rounds, [&] {
                const auto out = clean_bytes(*rows[i], bytes);
                sink += out ? out->size() : 0;
            });
            const double memcpy_time = median_seconds(rounds, [&] {
                std::memcpy(copy.data(), bytes.data(), bytes.size());
                sink += std::size_t(copy[bytes.size() / 2]);
            });
            std::printf("%s (%s, %zu bytes): clean %.6f s, memcpy %.6f s, ratio %.2f\n", names[i].c_str(),
                        std::string(rows[i]->name).c_str(), bytes.size(), clean, memcpy_time, clean / memcpy_time);
        }
    } else {
        const double all = median_seconds(5, [&] {
            for (std::size_t i = 0; i < files.size(); ++i) {
                const auto out = clean_bytes(*rows[i], files[i]);
                sink += out ? out->size() : 0;
            }
        });
        std::printf("%zu files: %.3f s, %.0f files per second on one core\n", files.size(), all,
                    double(files.size()) / all);
    }
    return sink == 0 ? 1 : 0;
}
