// Times the extraction of version texts from a program's output made of many
// matching lines: the text is walked once, so the time grows with its size.
#include "CommandLineTools.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using tarvo::kestrin::CommandLineTools;

int main()
{
    const std::string line = "gcc (Kestrin 12.2.0-14) 12.2.0 build 4.8.5\n";
    std::printf("%-8s %10s %12s\n", "output", "matches", "ms");
    for (std::size_t mib : {1, 2, 4, 8}) {
        std::string text;
        while (text.size() < mib << 20)
            text += line;
        std::vector<std::string> matches;
        const auto start = std::chrono::steady_clock::now();
        const bool extracted = CommandLineTools::extractByRegexp(text, "\\d+(\\.\\d+)+", matches, 0);
        const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
        std::printf("%3zu MiB %12zu %12.1f%s\n", mib, matches.size(), spent.count(), extracted ? "" : " (failed)");
    }
    return 0;
}
