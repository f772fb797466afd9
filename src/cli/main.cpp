#include <clocale>
#include <exception>
#include <iostream>

#include "cli/cli.h"

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    try {
        const std::vector<std::string> args(argv + 1, argv + argc);
        return pixelvane::run_cli(args, std::cout, std::cerr);
    } catch (const std::exception& e) {
        // Nothing escapes the program: what no file's handler took ends the
        // run with a message.
        std::cerr << "pixelvane-cli: " << e.what() << '\n';
        return 1;
    }
}
