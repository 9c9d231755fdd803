// Times the expansion of compiler command lines as a build writes them: one
// without a response file, and one naming a 4 KiB file of options as ninja
// writes it (quoted options included), its content cached after the first.
#include "CommandLineExpander.h"
#include "FuzzSupport.h"
#include "TempDirectory.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

using namespace tarvo::kestrin;

namespace {

double microsecondsOf(const std::function<void()>& work, int rounds)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i)
        work();
    const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / rounds;
}

} // namespace

int main()
{
    testsupport::silenceLogging();
    testsupport::TempDirectory dir;
    std::string options;
    for (int i = 0; options.size() < 4000; ++i)
        options += "-I/home/build/project/src/module" + std::to_string(i) + "/include '-DFEATURE_" +
                   std::to_string(i) + "=1' \"-Wno-unused\" ";
    dir.write("flags.rsp", options.substr(0, 4000) + "\n");

    const PrefixedCommandLineExpander expander(std::vector<std::string>{"@", "--via"});
    const ProcessCredentials self = ProcessCredentials::ofThisProcess();
    const std::string plain = "/usr/bin/c++ -O2 -g -DNDEBUG -I/home/build/project/include -std=c++17 -o "
                              "obj/a.o -c ../src/a.cpp ";
    const std::string withFile = "/usr/bin/c++ @flags.rsp -o obj/a.o -c ../src/a.cpp ";
    std::string output;
    std::printf("%-28s %12s\n", "command line", "us per line");
    std::printf("%-28s %12.2f\n", "no response file",
                microsecondsOf([&] { expander.expand(plain, dir.path(), self, output); }, 200000));
    std::printf("%-28s %12.2f\n", "one 4 KiB response file",
                microsecondsOf([&] { expander.expand(withFile, dir.path(), self, output); }, 20000));
    std::printf("(%zu bytes out)\n", output.size());
    return 0;
}
