// Times a processing run of the analysis core over synthetic grabbed
// collections (1,000, 10,000 and 100,000 processes, or the sizes given as
// arguments) and reports the peak memory the run adds. Wall time suffers on a
// shared host; the CPU time of the run is printed beside it.
//
//   bench_processing_run [size...]
//
// The processes are fed to the reactor as the monitor thread would, matched
// against the built-in tool-definition document of the source tree. Each size
// runs for processes of the reporter's own user and, when run as root, of
// `nobody`, whose files are opened with nobody's own ids.
#include "KsLibImpl.h"
#include "KsLibImplProbe.h"
#include "NobodyCredentials.h"
#include "OwnMemoryFigures.h"
#include "ProcessMonitorReactor.h"
#include "SourceToolDefinitions.h"


#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <unistd.h>

using namespace tarvo::kestrin;
using testsupport::KsLibImplProbe;

namespace {

double cpuMillis()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// A build's mix: compiler drivers and their passes, build tools, linkers,
// and shell helpers that match nothing; each with its own environment.
void feed(ProcessMonitorReactor& reactor, int count, const ProcessCredentials& reader)
{
    static const char* const kExecutables[][2] = {
        {"g++", "/usr/bin/g++"},   {"gcc", "/usr/bin/gcc"},     {"cc1plus", "/usr/lib/gcc/cc1plus"},
        {"c++", "/usr/bin/c++"},   {"make", "/usr/bin/make"},   {"ld", "/usr/bin/ld"},
        {"as", "/usr/bin/as"},     {"sh", "/bin/sh"},           {"sed", "/bin/sed"},
        {"python3", "/usr/bin/python3"}};
    const int kinds = sizeof(kExecutables) / sizeof(kExecutables[0]);
    for (int i = 0; i < count; ++i) {
        const auto& exe = kExecutables[i % kinds];
        ProcessInformation info(ProcessEntry(exe[0], 10000 + i, 9999));
        info.exePath = exe[1];
        info.workingDir = "/build/module" + std::to_string(i % 50);
        info.cmdLine = std::string(exe[0]) + " -c -O2 -DUNIT=" + std::to_string(i) + " -I/build/include -Wall src" +
                       std::to_string(i) + ".cpp -o obj" + std::to_string(i) + ".o";
        info.rawCmdLine = info.cmdLine;
        info.environment = std::make_shared<ProcessEnvironment>();
        for (int v = 0; v < 30; ++v)
            (*info.environment)["VARIABLE_" + std::to_string(v)] = "/opt/value/" + std::to_string(v * i);
        info.credentials = reader;
        (void)reactor.doOnProcessFound(1, info);
    }
}

void run(const std::string& document, int count, int repetitions, const char* who,
         const ProcessCredentials& reader)
{
    std::vector<double> millis, cpu;
    long baseKb = 0, peakKb = 0;
    for (int r = 0; r < repetitions; ++r) {
        KsLibImpl impl;
        if (impl.initialize(nullptr, document) != 0) {
            std::fprintf(stderr, "initialisation failed\n");
            std::exit(1);
        }
        impl.workingJson()["Project Info"]["Project File"] = "";
        feed(*KsLibImplProbe::reactor(impl), count, reader);
        testsupport::resetPeakResident();
        const long before = testsupport::procSelfValue("status", "VmRSS:");
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = cpuMillis();
        const unsigned result = impl.processResult();
        const double cpuEnd = cpuMillis();
        const auto end = std::chrono::steady_clock::now();
        if (result != 0) {
            std::fprintf(stderr, "processing failed: %u\n", result);
            std::exit(1);
        }
        millis.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        cpu.push_back(cpuEnd - cpuStart);
        if (r == 0) {
            baseKb = before;
            peakKb = testsupport::procSelfValue("status", "VmHWM:");
        }
        if (impl.finalize() != 0) {
            std::fprintf(stderr, "finalisation failed\n");
            std::exit(1);
        }
    }
    std::sort(millis.begin(), millis.end());
    std::sort(cpu.begin(), cpu.end());
    std::printf("%-8s %6d processes: run %8.1f ms wall (median of %d, min %.1f, max %.1f), %8.1f ms CPU (min %.1f, "
                "max %.1f); resident before %ld kB, peak during run %ld kB (+%ld kB)\n",
                who, count, millis[millis.size() / 2], repetitions, millis.front(), millis.back(), cpu[cpu.size() / 2],
                cpu.front(), cpu.back(), baseKb, peakKb, peakKb - baseKb);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string document = testsupport::definitionsText();
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty())
        sizes = {1000, 10000, 100000};
    const ProcessCredentials nobody = testsupport::nobodyCredentials();
    for (int size : sizes) {
        run(document, size, 5, "own", ProcessCredentials::ofThisProcess());
        if (::geteuid() == 0 && nobody.known)
            run(document, size, 5, "nobody", nobody);
    }
    return 0;
}
