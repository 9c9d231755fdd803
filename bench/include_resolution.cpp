// Times include resolution in a processing run over 1,000 compiler processes
// whose sources include a tree of 200 headers, with the tree's pages evicted
// (cold) and cached (warm), and reports the peak memory the run adds and how
// many bytes it read, against the bytes of the sources and headers: a run
// that reads each file once reads each byte once. It runs once for
// processes of the reporter's own user and once for processes of `nobody`
// (when run as root), whose files are opened with nobody's own ids. Last
// comes a group that names far more folder and name pairs than the search
// asks, with the peak it costs.
//
//   bench_include_resolution [directory]
//
// The tree is made under the directory (the system's temporary directory by
// default) and removed at the end.
#include "KsLibImpl.h"
#include "KsLibImplProbe.h"
#include "NobodyCredentials.h"
#include "OwnMemoryFigures.h"
#include "ProcessMonitorReactor.h"
#include "SourceToolDefinitions.h"
#include "discovery/IncludeResolver.h"

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/TemporaryFile.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace tarvo::kestrin;
using testsupport::KsLibImplProbe;

namespace {

const int kHeaders = 200;
const int kModules = 10;
const int kUnitsPerModule = 100;
const int kIncludesPerUnit = 10;

std::string headerName(int k)
{
    char name[32];
    std::snprintf(name, sizeof name, "lib%d/h%03d.h", k % 10, k);
    return name;
}

// Headers in three layers of about 67: a unit includes headers of the first,
// each of those two of the second, each of those two of the third, so all
// 200 are reached within the three levels that are followed. Each carries
// some 4 kB of declarations, as a real header would.
struct Tree {
    std::string root;
    std::vector<std::string> files;
    long long bytes = 0;

    void write(const std::string& relative, const std::string& text)
    {
        const std::string path = root + "/" + relative;
        Poco::File(Poco::Path(path).parent()).createDirectories();
        std::ofstream(path) << text;
        files.push_back(path);
        bytes += static_cast<long long>(text.size());
    }

    explicit Tree(const std::string& directory) : root(directory)
    {
        const int layer = (kHeaders + 2) / 3;
        std::string declarations;
        for (int d = 0; d < 60; ++d)
            declarations += "extern int declaration_" + std::to_string(d) + "(const char* text, unsigned size);\n";
        for (int k = 0; k < kHeaders; ++k) {
            std::string text = "#pragma once\n";
            if (k < 2 * layer) {
                for (int c = 0; c < 2; ++c) {
                    const int child = layer * (k / layer + 1) + (2 * (k % layer) + c) % layer;
                    if (child < kHeaders)
                        text += "#include \"" + headerName(child) + "\"\n";
                }
            } else {
                text += "#include <vector>\n#include <string>\n";
            }
            write("inc/" + headerName(k), text + declarations);
        }
        for (int m = 0; m < kModules; ++m) {
            for (int u = 0; u < kUnitsPerModule; ++u) {
                std::string text;
                for (int i = 0; i < kIncludesPerUnit; ++i)
                    text += "#include <" + headerName((u * 7 + i * 13 + m) % layer) + ">\n";
                text += "int unit_" + std::to_string(u) + "() { return " + std::to_string(u) + "; }\n";
                write("mod" + std::to_string(m) + "/src/u" + std::to_string(u) + ".cpp", text);
            }
        }
    }

    ~Tree()
    {
        try {
            Poco::File(root).remove(true);
        } catch (...) {
        }
    }

    // Drops the tree's pages from the page cache, so the next run reads the disk.
    void evict() const
    {
        ::sync();
        for (const std::string& path : files) {
            const int fd = ::open(path.c_str(), O_RDONLY);
            if (fd >= 0) {
                ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
                ::close(fd);
            }
        }
    }
};

void feed(ProcessMonitorReactor& reactor, const Tree& tree, const ProcessCredentials& reader)
{
    int pid = 20000;
    for (int m = 0; m < kModules; ++m) {
        for (int u = 0; u < kUnitsPerModule; ++u) {
            ProcessInformation info(ProcessEntry("g++", ++pid, 19999));
            info.exePath = "/usr/bin/g++";
            info.workingDir = tree.root + "/mod" + std::to_string(m);
            info.cmdLine = "g++ -c -O2 -I../inc src/u" + std::to_string(u) + ".cpp -o u" + std::to_string(u) + ".o";
            info.rawCmdLine = info.cmdLine;
            info.environment = std::make_shared<ProcessEnvironment>();
            info.credentials = reader;
            (void)reactor.doOnProcessFound(1, info);
        }
    }
}

struct Measure {
    double ms;
    long peakAddedKb;
    long long bytesRead;
    long long readCalls;
};

Measure measure(const std::function<void()>& work)
{
    testsupport::resetPeakResident();
    const long before = testsupport::procSelfValue("status", "VmRSS:");
    const long long rchar = testsupport::procSelfValue("io", "rchar: ");
    const long long syscr = testsupport::procSelfValue("io", "syscr: ");
    const auto start = std::chrono::steady_clock::now();
    work();
    const auto end = std::chrono::steady_clock::now();
    return {std::chrono::duration<double, std::milli>(end - start).count(),
            testsupport::procSelfValue("status", "VmHWM:") - before,
            testsupport::procSelfValue("io", "rchar: ") - rchar, testsupport::procSelfValue("io", "syscr: ") - syscr};
}

void print(const char* what, const Measure& m, long long treeBytes)
{
    std::printf("%-44s %9.1f ms  peak +%6ld kB  read %9lld bytes (%.2f x the tree) in %lld calls\n", what, m.ms,
                m.peakAddedKb, m.bytesRead, double(m.bytesRead) / double(treeBytes), m.readCalls);
}

// One processing run and the include resolution stage alone, for processes
// of the reader's ids. 0 when it ran.
int runFor(const char* who, const ProcessCredentials& reader, const Tree& tree)
{
    std::printf("-- processes of %s\n", who);
    KsLibImpl impl;
    if (impl.initialize(nullptr, testsupport::definitionsText()) != 0) {
        std::fprintf(stderr, "initialisation failed\n");
        return 1;
    }
    impl.workingJson()["Project Info"]["Project File"] = "";
    feed(*KsLibImplProbe::reactor(impl), tree, reader);

    tree.evict();
    unsigned result = 0;
    print("whole processing run, cold", measure([&] { result = impl.processResult(); }), tree.bytes);
    if (result != 0) {
        std::fprintf(stderr, "processing failed: %u\n", result);
        return 1;
    }
    const Json::Value& groups = KsLibImplProbe::getCompilersToolsGroupsCollectionNode(impl);
    std::size_t found = 0;
    for (const Json::Value& group : groups)
        found += group["FullPathIncludesCollection"].size();
    std::printf("%u compiler groups, %zu header files found over them\n", groups.size(), found);

    for (int round = 0; round < 3; ++round) {
        tree.evict();
        const auto stage = [&] { (void)KsLibImplProbe::createPreprocessorIncludesCollection(impl); };
        print("include resolution stage, cold", measure(stage), tree.bytes);
        print("include resolution stage, warm", measure(stage), tree.bytes);
    }

    // For comparison: every group on its own, with nothing shared between them.
    print("every group resolved alone, warm", measure([&] {
              for (const Json::Value& group : groups) {
                  std::set<std::string> paths, names;
                  IncludeResolver::resolve(
                      KsLibImplProbe::jsonArrayToPlainVector(group["IncludeDirectoriesCollection"]),
                      KsLibImplProbe::jsonArrayToPlainVector(group["CompilationUnitsCollection"]),
                      group["curDir"].asString(), reader, paths, names);
              }
          }),
          tree.bytes);

    // A source crafted with a great many directives is still one pass.
    std::string crafted;
    for (int i = 0; i < 100000; ++i)
        crafted += "#include <h" + std::to_string(i % 1000) + ".h>\n";
    const std::string craftedPath = tree.root + "/crafted.c";
    std::ofstream(craftedPath) << crafted;
    std::set<std::string> names;
    print("one source of 100,000 directives", measure([&] {
              IncludeResolver::extractIncludesFromSource({craftedPath}, reader, names);
          }),
          static_cast<long long>(crafted.size()));

    // A group of 300 folders whose source names 30,000 headers none holds:
    // the search asks in batches up to its cap, and the peak stays small.
    std::string absent;
    for (int i = 0; i < 30000; ++i)
        absent += "#include \"absent_" + std::to_string(i) + ".h\"\n";
    std::ofstream(tree.root + "/absent.c") << absent;
    std::vector<std::string> folders;
    for (int f = 0; f < 300; ++f) {
        folders.push_back("absent_folders/" + std::to_string(f));
        Poco::File(tree.root + "/" + folders.back()).createDirectories();
    }
    print("300 folders x 30,000 absent names", measure([&] {
              std::set<std::string> paths, written;
              IncludeResolver::resolve(folders, {"absent.c"}, tree.root, reader, paths, written);
          }),
          static_cast<long long>(absent.size()));
    if (impl.finalize() != 0) {
        std::fprintf(stderr, "finalisation failed\n");
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string directory = argc > 1 ? argv[1] : Poco::Path::temp();
    Tree tree(Poco::Path(directory).makeDirectory().toString() + Poco::Path(Poco::TemporaryFile::tempName()).getFileName());
    std::printf("tree: %d headers, %d units in %d modules, %lld bytes; %d compiler processes\n", kHeaders,
                kModules * kUnitsPerModule, kModules, tree.bytes, kModules * kUnitsPerModule);
    if (runFor("the reporter's own user", ProcessCredentials::ofThisProcess(), tree) != 0)
        return 1;
    const ProcessCredentials nobody = testsupport::nobodyCredentials();
    if (::geteuid() == 0 && nobody.known && runFor("nobody", nobody, tree) != 0)
        return 1;
    return 0;
}
