// Writes the clean copy of a photo or movie with libpixelvane, and says
// what it held.
//
//   clean_file [--keep date,camera,copyright,location] INPUT OUTPUT
//
// Build against an installed libpixelvane with CMake
// (find_package(Pixelvane), target Pixelvane::pixelvane) or with
// `c++ -std=c++20 clean_file.cpp $(pkg-config --cflags --libs pixelvane)`.

#include <pixelvane/pixelvane.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

namespace {

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_all(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
    pixelvane::lib::Options options;
    int first = 1;
    try {
        if (argc == 5 && std::string(argv[1]) == "--keep") {
            options = pixelvane::lib::keeping(argv[2]);
            first = 3;
        }
        if (argc - first != 2) {
            std::cerr << "usage: clean_file [--keep GROUPS] INPUT OUTPUT\n";
            return 2;
        }
        const std::string bytes = read_all(argv[first]);
        const pixelvane::lib::Survey survey = pixelvane::lib::survey(bytes);
        std::cerr << argv[first] << ": " << survey.format;
        for (std::size_t i = 0; i < survey.kinds.size(); ++i) std::cerr << (i ? ", " : "; removes ") << survey.kinds[i];
        std::cerr << '\n';
        const std::string copy = pixelvane::lib::clean(bytes, options);
        write_all(argv[first + 1], copy);
        std::cerr << "libpixelvane " << pixelvane::lib::version() << ": " << bytes.size() << " -> " << copy.size()
                  << " bytes\n";
        return 0;
    } catch (const pixelvane::lib::Error& e) {
        std::cerr << "clean_file: " << e.what() << '\n';
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "clean_file: " << e.what() << '\n';
        return 1;
    }
}
