// Times the source-file scan over long tokens that name no source file, and
// the parsing of compiler command lines as make and CMake builds write them.
#include "CommandLineParser.h"
#include "CommandLineTools.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using tarvo::kestrin::CommandLineParser;
using tarvo::kestrin::CommandLineTools;
using tarvo::kestrin::TTraits;

namespace {

// Gives the mean milliseconds per call: the whole loop is timed once and divided by the count, so
// 5 rounds taking 10 ms in all give 2 ms.
double millisecondsOf(const std::function<void()>& work, int rounds)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i)
        work();
    const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / rounds;
}

// Appends whole copies until the text reaches the size, then cuts the last copy short: "x.cq" to
// 10 characters gives "x.cqx.cqx.".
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
            // The long token sits between a real switch and a trailing one, so the scan meets it
            // inside a command line; 8 KB gives 8192 characters of the shape.
            const std::string line = "gcc -Wl," + repeated(shape.second, kb * 1024) + " -O2";
            std::vector<std::string> files;
            const double ms = millisecondsOf([&] { CommandLineTools::extractSourceFiles(line, files); }, 5);
            // The shapes are built to name no source, so a found file is flagged beside its timing
            // rather than stopping the run.
            if (!files.empty())
                std::printf(" (found a source!)");
            std::printf(" %10.3f", ms);
        }
        std::printf("\n");
    }

    // The traits are set by hand here, so this part needs no definitions file.
    auto gcc = std::make_shared<TTraits>();
    gcc->name = "gcc";
    gcc->definitionsPrefixes = {"-D"};
    gcc->includePrefixes = {"-I"};
    gcc->sourceExtensions = {"c", "cc", "cpp", "cxx"};
    gcc->switchPrefixes = {"-"};
    gcc->ignoredSwitches = {"-L", "-c", "-l", "-o"};
    // Each of the 1000 steps adds one include folder and one source, e.g. step 7 adds " -Imodule7
    // src/unit7.cpp".
    std::string manyFiles = "g++ -O2 -DNDEBUG -Iinclude";
    for (int i = 0; i < 1000; ++i)
        manyFiles += " -Imodule" + std::to_string(i) + " src/unit" + std::to_string(i) + ".cpp";
    const std::vector<std::pair<const char*, std::string>> lines = {
        {"make", "gcc -DHAVE_CONFIG_H -I. -I../include -g -O2 -MT util.o -MD -MP -MF .deps/util.Tpo "
                 "-c -o util.o util.c"},
        {"CMake", "/usr/bin/c++ -DAPP_VERSION=3 -I/home/u/app/include -isystem /usr/include/eigen3 -O3 "
                  "-DNDEBUG -std=gnu++17 -MD -MT CMakeFiles/app.dir/src/main.cpp.o -MF "
                  "CMakeFiles/app.dir/src/main.cpp.o.d -o CMakeFiles/app.dir/src/main.cpp.o -c "
                  "/home/u/app/src/main.cpp"},
        {"32 KB token", "gcc -c -Wl," + repeated("a", 32 * 1024) + " main.c"},
        {"1000 sources", manyFiles},
    };
    std::printf("\nparsing one command line (ms per line)\n");
    for (const auto& line : lines) {
        const double ms = millisecondsOf(
            [&] {
                // The parser is built inside the timed work, so each of the 20 rounds counts its
                // construction as well as the parse.
                CommandLineParser parser(gcc);
                parser.parse(line.second);
            },
            20);
        std::printf("%-16s %10.3f  (%zu bytes)\n", line.first, ms, line.second.size());
    }
    return 0;
}
