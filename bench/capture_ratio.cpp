// Capture ratio of the process monitor on a real build: 200 small C files
// compiled with gcc -c under make -j4, each invocation logged by the build.
// Counts the gcc drivers and cc1 runs that the monitor reported with their
// full command line against the build's own log, and compares the build's
// wall time with and without the monitor and the monitor's share of a core.
//
// Usage: bench_capture_ratio [files=200] [rounds=3] [rate=20] [jobs=4] [tool-definitions.json]
#include "BuiltInDefinitions.h"
#include "IProcessMonitorReactor.h"
#include "ProcessInformation.h"
#include "ProcessMonitorRev.h"
#include "ToolDefinitionsParsing.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>
#include <Poco/TemporaryFile.h>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace tarvo::kestrin;

namespace {

double wallSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

double cpuSecondsOfThisProcess()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

std::vector<std::string> splitBlanks(const std::string& text)
{
    std::vector<std::string> tokens;
    std::istringstream in(text);
    std::string token;
    while (in >> token)
        tokens.push_back(token);
    return tokens;
}

std::string stem(int index)
{
    char name[16];
    std::snprintf(name, sizeof name, "f%03d", index);
    return name;
}

const char* const kCompile = "gcc -c -O1";

// The build: small C files and a makefile that logs every compiler run.
void writeProject(const std::string& dir, int files)
{
    for (int i = 0; i < files; ++i) {
        std::ofstream source(dir + "/" + stem(i) + ".c");
        source << "static int table[] = {" << i << ", " << i * 3 << ", " << i * 7 << "};\n"
               << "int " << stem(i) << "(int x)\n{\n    int sum = 0;\n"
               << "    for (int k = 0; k < 3; ++k)\n        sum += table[k] * x;\n"
               << "    return sum;\n}\n";
    }
    std::ofstream makefile(dir + "/Makefile");
    makefile << "OBJS := $(patsubst %.c,%.o,$(sort $(wildcard *.c)))\n"
             << "all: $(OBJS)\n"
             << "%.o: %.c\n"
             << "\t@echo \"$$$$ " << kCompile << " $< -o $@\" >> invocations.log; " << kCompile << " $< -o $@\n";
}

void clean(const std::string& dir)
{
    for (Poco::DirectoryIterator it(dir), end; it != end; ++it)
        if (it.path().getExtension() == "o" || it.name() == "invocations.log")
            it->remove();
}

double build(const std::string& dir, int jobs)
{
    const double begin = wallSeconds();
    Poco::ProcessHandle make =
        Poco::Process::launch("make", {"-s", "-j" + std::to_string(jobs)}, dir, nullptr, nullptr, nullptr);
    if (make.wait() != 0)
        throw std::runtime_error("the build failed");
    return wallSeconds() - begin;
}

// The arguments gcc hands cc1 for one file, from gcc's own dry run; the
// temporary output file's name differs from run to run.
std::vector<std::string> cc1Template(const std::string& dir)
{
    Poco::Pipe errors;
    const std::string file = stem(0);
    Poco::ProcessHandle dryRun = Poco::Process::launch(
        "gcc", {"-###", "-c", "-O1", file + ".c", "-o", file + ".o"}, dir, nullptr, nullptr, &errors);
    Poco::PipeInputStream in(errors);
    std::string text;
    Poco::StreamCopier::copyToString(in, text);
    dryRun.wait();
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        auto tokens = splitBlanks(line);
        if (!tokens.empty() && Poco::Path(tokens[0]).getFileName() == "cc1") {
            for (auto& token : tokens)
                if (token.size() >= 2 && token.front() == '"' && token.back() == '"')
                    token = token.substr(1, token.size() - 2);
            return tokens;
        }
    }
    throw std::runtime_error("gcc -### names no cc1");
}

bool isCc1CommandOf(const std::vector<std::string>& expected, const std::vector<std::string>& actual,
                    const std::string& fileStem)
{
    if (expected.size() != actual.size())
        return false;
    const std::string temp = Poco::Path::temp() + "cc";
    for (std::size_t i = 0; i < expected.size(); ++i) {
        std::string want = expected[i];
        const auto at = want.find(stem(0));
        if (at != std::string::npos)
            want.replace(at, stem(0).size(), fileStem);
        if (want.compare(0, temp.size(), temp) == 0 && actual[i].compare(0, temp.size(), temp) == 0)
            continue;
        if (want != actual[i])
            return false;
    }
    return true;
}

// Keeps a copy of every report, as the analysis library's reactor does.
class Collector : public IProcessMonitorReactor {
public:
    tarvo::error::ErrorCode doOnProcessFound(unsigned int snapshotNumber, const ProcessInformation& info) override
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _reports.push_back(info);
        _lastSnapshot = std::max(_lastSnapshot, snapshotNumber);
        return tarvo::error::ErrorCode(0);
    }

    std::vector<ProcessInformation> reports()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _reports;
    }

    unsigned int lastSnapshot()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _lastSnapshot;
    }

private:
    std::mutex _mutex;
    std::vector<ProcessInformation> _reports;
    unsigned int _lastSnapshot = 0;
};

struct Round {
    double plainWall = 0;
    double monitoredWall = 0;
    double monitorCpuShare = 0;
    double snapshotsPerSecond = 0;
    std::size_t invocations = 0;
    std::size_t gccFull = 0;
    std::size_t gccSeen = 0;
    std::size_t cc1Full = 0;
    std::size_t cc1Seen = 0;
};

void evaluate(Round& round, const std::string& dir, const std::vector<ProcessInformation>& reports,
              const std::vector<std::string>& cc1Expected)
{
    // Each log line: the pid of the shell that ran the driver, then the
    // driver's command line.
    std::map<int, std::string> drivers;
    std::ifstream log(dir + "/invocations.log");
    int shell = 0;
    std::string command;
    while (log >> shell && std::getline(log, command))
        drivers[shell] = command.substr(1) + " ";
    round.invocations = drivers.size();

    // A driver's children are named like it until their own exec; only the
    // process whose parent is the logging shell is the driver.
    std::set<int> gccFull;
    std::set<int> gccSeen;
    std::set<std::string> cc1Full;
    std::set<int> cc1Seen;
    for (const auto& report : reports) {
        if (report.workingDir != dir)
            continue;
        if (report.name == "gcc") {
            const auto driver = drivers.find(report.ppid);
            if (driver == drivers.end())
                continue;
            gccSeen.insert(report.pid);
            if (report.cmdLine == driver->second)
                gccFull.insert(report.pid);
        } else if (report.name == "cc1") {
            cc1Seen.insert(report.pid);
            const auto tokens = splitBlanks(report.cmdLine);
            for (const auto& token : tokens) {
                if (token.size() == 6 && token[0] == 'f' && token.compare(4, 2, ".c") == 0 &&
                    isCc1CommandOf(cc1Expected, tokens, token.substr(0, 4))) {
                    cc1Full.insert(token);
                    break;
                }
            }
        }
    }
    round.gccFull = gccFull.size();
    round.gccSeen = gccSeen.size();
    round.cc1Full = cc1Full.size();
    round.cc1Seen = cc1Seen.size();
}

void monitoredBuild(Round& round, const std::string& dir, int jobs, int rate,
                    const std::shared_ptr<ProcessTraitsInfo>& traits, const std::vector<std::string>& cc1Expected)
{
    Collector collector;
    ProcessMonitor monitor(traits);
    if (monitor.initialize(rate) != 0 || monitor.skipActiveProcess() != 0)
        throw std::runtime_error("the monitor cannot be prepared");
    monitor.subscribeOnEvent(&collector, ProcessMonitor::ProcessFoundEvent);

    const double cpuBefore = cpuSecondsOfThisProcess();
    const double wallBefore = wallSeconds();
    if (monitor.start() != 0)
        throw std::runtime_error("the monitor does not start");
    round.monitoredWall = build(dir, jobs);
    if (monitor.stop(500) != 0)
        throw std::runtime_error("the monitor does not stop");
    const double wall = wallSeconds() - wallBefore;
    round.monitorCpuShare = (cpuSecondsOfThisProcess() - cpuBefore) / wall;
    round.snapshotsPerSecond = collector.lastSnapshot() / wall;
    if (monitor.finalize() != 0)
        throw std::runtime_error("the monitor does not finalise");
    evaluate(round, dir, collector.reports(), cc1Expected);
}

// The figures mean little on a busy host: say how busy it was.
std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const int files = argc > 1 ? std::stoi(argv[1]) : 200;
    const int rounds = argc > 2 ? std::stoi(argv[2]) : 3;
    const int rate = argc > 3 ? std::stoi(argv[3]) : 20;
    const int jobs = argc > 4 ? std::stoi(argv[4]) : 4;

    Poco::File project(Poco::TemporaryFile::tempName());
    try {
        const auto traits = bench::loadTraits(argc > 5 ? argv[5] : bench::defaultDefinitionsPath());
        project.createDirectories();
        const std::string dir = project.path();
        writeProject(dir, files);
        const auto cc1Expected = cc1Template(dir);

        std::printf("%d files, make -j%d, monitor rate %d, load average %s\n", files, jobs, rate,
                    loadAverage().c_str());
        std::printf("%5s %10s %10s %8s %9s %8s %12s %11s %11s %11s %11s\n", "round", "plain s", "watched s",
                    "slowdown", "cpu share", "snaps/s", "cpu ms/snap", "gcc logged", "gcc full", "cc1 full",
                    "seen g/c");
        std::vector<double> plain, watched, share;
        for (int r = 0; r < rounds; ++r) {
            Round round;
            // Alternate the order so neither kind always meets a warm cache.
            for (int pass = 0; pass < 2; ++pass) {
                clean(dir);
                if ((pass == 0) == (r % 2 == 0))
                    round.plainWall = build(dir, jobs);
                else
                    monitoredBuild(round, dir, jobs, rate, traits, cc1Expected);
            }
            plain.push_back(round.plainWall);
            watched.push_back(round.monitoredWall);
            share.push_back(round.monitorCpuShare);
            std::printf("%5d %10.3f %10.3f %7.1f%% %8.2f%% %8.1f %12.2f %11zu %5zu/%-5zu %5zu/%-5zu %5zu/%-5zu\n",
                        r + 1, round.plainWall, round.monitoredWall,
                        (round.monitoredWall / round.plainWall - 1.0) * 100.0, round.monitorCpuShare * 100.0,
                        round.snapshotsPerSecond, round.monitorCpuShare / round.snapshotsPerSecond * 1000.0,
                        round.invocations, round.gccFull, round.invocations,
                        round.cc1Full, round.invocations, round.gccSeen, round.cc1Seen);
        }
        std::printf("median: plain %.3f s, watched %.3f s, slowdown %.1f%%, monitor %.2f%% of one core; "
                    "load average %s\n",
                    median(plain), median(watched), (median(watched) / median(plain) - 1.0) * 100.0,
                    median(share) * 100.0, loadAverage().c_str());
        project.remove(true);
        return 0;
    } catch (std::exception& exception) {
        std::cerr << "bench_capture_ratio: " << exception.what() << std::endl;
        if (project.exists())
            project.remove(true);
        return 1;
    }
}
