/*
 * Passes the arguments after the program name to run_cli, under the environment's locale.
 */
#include <clocale>
#include <iostream>

#include "app/cli.h"

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    std::vector<std::string> args(argv + 1, argv + argc);
    return pixelvane::run_cli(args, std::cout, std::cerr);
}
