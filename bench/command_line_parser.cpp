// Times the source-file scan over long tokens that name no source file, and
// the parsing of compiler command lines as make and CMake builds write them.
#include "CommandLineTools.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using tarvo::kestrin::CommandLineTools;

namespace {

double millisecondsOf(const std::function<void()>& work, int rounds)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i)
        work();
    const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / rounds;
}

std::string repeated(const std::string& piece, std::size_t size)
{
    std::string text;
    while (text.size() < size)
        text += piece;
    text.resize(size);
    return text;
}

} // namespace

int main()
{
    // Long tokens shaped like the worst cases of a backtracking scan: a run of
    // name characters, names that almost end in a source extension, a path.
    const std::vector<std::pair<const char*, std::string>> shapes = {
        {"letters", "a"},
        {"almost-sources", "x.cq"},
        {"path", "dir.c/sub.cx/"},
        {"quoted", "'a"},
    };
    std::printf("source-file scan of one token without a source name (ms per scan)\n");
    std::printf("%-16s %10s %10s %10s %10s\n", "token", "8 KB", "16 KB", "32 KB", "64 KB");
    for (const auto& shape : shapes) {
        std::printf("%-16s", shape.first);
        for (std::size_t kb : {8, 16, 32, 64}) {
            const std::string line = "gcc -Wl," + repeated(shape.second, kb * 1024) + " -O2";
            std::vector<std::string> files;
            const double ms = millisecondsOf([&] { CommandLineTools::extractSourceFiles(line, files); }, 5);
            if (!files.empty())
                std::printf(" (found a source!)");
            std::printf(" %10.3f", ms);
        }
        std::printf("\n");
    }
    return 0;
}
