// The QuickTime/MP4 row on the checked-in movies: every stream's packets
// and the decoded frames, as ffmpeg reads them.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "row_contract.h"

namespace pixelvane::test {
namespace {

// What ffmpeg prints for the movie: the MD5 of every packet of every stream
// copied as it is, then of every decoded frame. Nothing without ffmpeg or
// when it cannot read the movie.
std::optional<std::string> packets_and_frames(const std::string& bytes) {
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) return std::nullopt;
    char path[] = "/tmp/pixelvane-movie-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) return std::nullopt;
    ::close(fd);
    std::ofstream(path, std::ios::binary) << bytes;
    std::string out;
    for (const char* how : {"-map 0 -c copy", "-map 0"}) {
        const std::string command =
            std::string("ffmpeg -v error -i ") + path + " " + how + " -f framemd5 - 2>/dev/null";
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe) break;
        char line[512];
        while (std::fgets(line, sizeof line, pipe))
            if (line[0] != '#') out += line;
        if (::pclose(pipe) != 0) out.clear();
    }
    std::remove(path);
    if (out.empty()) return std::nullopt;
    return out;
}

PIXELVANE_ROW_CONTRACT_TEST(VideoRowContract, "video", packets_and_frames);

}  // namespace
}  // namespace pixelvane::test
