// Times the source-control stage over compiler groups in sibling directories
// of one parent, doubling their number: the folder walks pass through the
// same parent for every group, so a stage that grows linearly takes about
// twice as long per doubling. No source-control program is on the search
// path, so only the walks are timed.
//
//   bench_source_control_walk [largest count] [directory]
//
// The directories are made under the directory (the system's temporary
// directory by default) and removed at the end.
#include "KsLibImpl.h"
#include "KsLibImplProbe.h"
#include "SourceToolDefinitions.h"

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/TemporaryFile.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

using namespace tarvo::kestrin;
using testsupport::KsLibImplProbe;

int main(int argc, char** argv)
{
    const int largest = argc > 1 ? std::atoi(argv[1]) : 4000;
    const std::string base = argc > 2 ? argv[2] : Poco::Path::temp();
    const std::string root = Poco::TemporaryFile::tempName(base);
    for (int i = 0; i < largest; ++i)
        Poco::File(root + "/siblings/g" + std::to_string(i)).createDirectories();
    Poco::File(root + "/bin").createDirectories();
    ::setenv("PATH", (root + "/bin").c_str(), 1);

    KsLibImpl impl;
    if (impl.initialize(nullptr, testsupport::definitionsText()) != 0) {
        std::fprintf(stderr, "cannot initialise the analysis library\n");
        return 1;
    }
    std::printf("%8s %12s\n", "groups", "seconds");
    for (int count = largest / 8 > 0 ? largest / 8 : 1; count <= largest; count *= 2) {
        Json::Value& groups = impl.workingJson()["GroupedMatchedToolsCollection"]["Compiler"];
        groups = Json::Value(Json::arrayValue);
        for (int i = 0; i < count; ++i) {
            Json::Value group;
            group["name"] = "gcc";
            group["curDir"] = root + "/siblings/g" + std::to_string(i);
            groups.append(group);
        }
        const auto started = std::chrono::steady_clock::now();
        (void)KsLibImplProbe::discoverSourceControlsStage(impl);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        std::printf("%8d %12.3f\n", count, took.count());
    }
    (void)impl.finalize();
    Poco::File(root).remove(true);
    return 0;
}
