// Capture ratio on a real build: 200 small C files compiled with gcc -c under
// make -j4, each invocation logged by the build. Every round builds the same
// project five times, in a rotating order: alone, under
// `strace -f -e trace=execve`, watched by the monitor with the kernel's
// process events and without them (walking /proc), and beside the peer
// `forkstat -e exec`, which reads every exec's command line from the same
// events. For each it counts the gcc drivers, cc1 and as runs captured with
// their full command line against what the build ran, and gives the build
// time against the build alone and the watcher's share of a core; for the
// events and forkstat the processor time per exec the host announced. Then
// min/median/max over the rounds. A watcher is stopped only once it has
// shown every compiler run of the build (or 5 s after the build's end).
// `idle` extra processes that only sleep stand around during all of it.
// The header gives the host's speed: the time of the build alone, once
// before the rounds.
//
// Drivers are counted twice. Strictly: the driver process itself, whose
// parent is the logging shell. As the report shows them: distinct driver
// command lines, each one compilation unit, since the report groups a tool's
// processes and keeps each command line once, and a driver's children carry
// its name and command line until their own exec. cc1 and as runs count by
// unit in both views.
//
// Usage: bench_capture_ratio [files=200] [rounds=3] [rate=20] [jobs=4] [idle=0] [tool-definitions.json]
#include "IProcessMonitorReactor.h"
#include "ProcessInformation.h"
#include "ProcessMonitorRev.h"
#include "SourceToolDefinitions.h"

#include "CaptureBenchSupport.h"
#include "ToolDefinitionsParsing.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>
#include <Poco/TemporaryFile.h>

#include "ProcessListImplementation_Linux.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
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
using namespace benchsupport;

namespace {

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
        if (info.name == "gcc" && info.cmdLine.compare(0, std::strlen(kCompile), kCompile) == 0)
            _drivers.insert(info.cmdLine);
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

    // Distinct compiler driver command lines reported so far.
    std::size_t drivers()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _drivers.size();
    }

private:
    std::mutex _mutex;
    std::vector<ProcessInformation> _reports;
    std::set<std::string> _drivers;
    unsigned int _lastSnapshot = 0;
};

// What one build of one mode captured.
struct Capture {
    double wall = 0;
    double monitorCpuShare = 0;
    double snapshotsPerSecond = 0;
    std::size_t gccFull = 0;
    std::size_t gccUnits = 0;
    std::size_t cc1Full = 0;
    std::size_t asFull = 0;
    // Processor time per exec announced, in microseconds (events, forkstat):
    // the whole watcher's and that of its readers alone, which take the
    // events and read the processes.
    double cpuPerExecUs = 0;
    double threadPerExecUs = 0;
};

// The drivers the build logged: the pid of the shell that ran each, and its
// command line.
std::map<int, std::string> loggedDrivers(const std::string& dir)
{
    std::map<int, std::string> drivers;
    std::ifstream log(dir + "/invocations.log");
    int shell = 0;
    std::string command;
    while (log >> shell && std::getline(log, command))
        drivers[shell] = command.substr(1) + " ";
    return drivers;
}

// The object file an as run writes, when it is one of the project's.
std::string objectOf(const std::vector<std::string>& tokens)
{
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i)
        if (tokens[i] == "-o" && tokens[i + 1].size() == 6 && tokens[i + 1][0] == 'f' &&
            tokens[i + 1].compare(4, 2, ".o") == 0)
            return tokens[i + 1];
    return std::string();
}

std::string cc1UnitOf(const std::vector<std::string>& tokens, const std::vector<std::string>& cc1Expected)
{
    for (const auto& token : tokens)
        if (token.size() == 6 && token[0] == 'f' && token.compare(4, 2, ".c") == 0 &&
            isCc1CommandOf(cc1Expected, tokens, token.substr(0, 4)))
            return token;
    return std::string();
}

void evaluate(Capture& capture, const std::string& dir, const std::vector<ProcessInformation>& reports,
              const std::vector<std::string>& cc1Expected)
{
    const auto drivers = loggedDrivers(dir);
    // A driver's children are named like it until their own exec; only the
    // process whose parent is the logging shell is the driver.
    std::set<std::string> logged;
    for (const auto& driver : drivers)
        logged.insert(driver.second);
    std::set<int> gccFull;
    std::set<std::string> gccUnits, cc1Full, asFull;
    for (const auto& report : reports) {
        // Under events only a tool's record has its folder.
        if (!report.workingDir.empty() && report.workingDir != dir)
            continue;
        const auto tokens = splitBlanks(report.cmdLine);
        if (report.name == "gcc") {
            const auto driver = drivers.find(report.ppid);
            if (driver != drivers.end() && report.cmdLine == driver->second)
                gccFull.insert(report.pid);
            if (logged.count(report.cmdLine) != 0)
                gccUnits.insert(report.cmdLine);
        } else if (report.name == "cc1") {
            const std::string unit = cc1UnitOf(tokens, cc1Expected);
            if (!unit.empty())
                cc1Full.insert(unit);
        } else if (report.name == "as") {
            const std::string object = objectOf(tokens);
            if (!object.empty())
                asFull.insert(object);
        }
    }
    capture.gccFull = gccFull.size();
    capture.gccUnits = gccUnits.size();
    capture.cc1Full = cc1Full.size();
    capture.asFull = asFull.size();
}

// The argument vector of one strace line `execve("path", ["a", "b"], ...`.
std::vector<std::string> straceArguments(const std::string& line)
{
    std::vector<std::string> args;
    auto at = line.find("[\"");
    while (at != std::string::npos) {
        const auto end = line.find('"', at + 2);
        if (end == std::string::npos)
            break;
        args.push_back(line.substr(at + 2, end - at - 2));
        at = line.compare(end + 1, 3, ", \"") == 0 ? end + 2 : std::string::npos;
    }
    return args;
}

// Every exec strace logged that succeeded, matched as the monitor's reports
// are; strace sees each driver's own exec, so both views of it agree.
void evaluateTrace(Capture& capture, const std::string& dir, const std::string& trace,
                   const std::vector<std::string>& cc1Expected)
{
    std::set<std::string> gccFull;
    std::set<std::string> cc1Full, asFull;
    std::set<std::string> logged;
    for (const auto& driver : loggedDrivers(dir))
        logged.insert(driver.second);
    std::map<std::string, std::vector<std::string>> unfinished; // by pid
    std::ifstream in(trace);
    std::string line;
    while (std::getline(in, line)) {
        const std::string pid = line.substr(0, line.find(' '));
        std::vector<std::string> args;
        if (line.find("execve(") != std::string::npos && line.find("<unfinished ...>") != std::string::npos) {
            unfinished[pid] = straceArguments(line);
            continue;
        }
        if (line.find("<... execve resumed>") != std::string::npos)
            args = unfinished[pid];
        else if (line.find("execve(") != std::string::npos)
            args = straceArguments(line);
        else
            continue;
        if (args.empty() || line.size() < 4 || line.compare(line.size() - 4, 4, " = 0") != 0)
            continue;
        const std::string name = Poco::Path(args[0]).getFileName();
        std::string joined;
        for (const auto& arg : args)
            joined += arg + " ";
        if (name == "gcc" && logged.count(joined) != 0)
            gccFull.insert(joined);
        else if (name == "cc1" && !cc1UnitOf(args, cc1Expected).empty())
            cc1Full.insert(cc1UnitOf(args, cc1Expected));
        else if (name == "as" && !objectOf(args).empty())
            asFull.insert(objectOf(args));
    }
    capture.gccFull = gccFull.size();
    capture.gccUnits = gccFull.size();
    capture.cc1Full = cc1Full.size();
    capture.asFull = asFull.size();
}

// Waits until `shown` counts every compiler run of the build, at most 5 s.
template <typename Shown>
void awaitHandedOn(const std::string& dir, Shown shown)
{
    const std::size_t expected = loggedDrivers(dir).size();
    const double until = wallSeconds() + 5;
    while (shown() < expected && wallSeconds() < until)
        ::usleep(10000);
}

void monitoredBuild(Capture& capture, const std::string& dir, int jobs, int rate, bool events,
                    const std::shared_ptr<ProcessTraitsInfo>& traits, const std::vector<std::string>& cc1Expected)
{
    Collector collector;
    ProcessMonitor::Services services;
    LinuxProcessList* list = nullptr;
    services.createProcessList = [events, &list](std::shared_ptr<ProcessTraitsInfo> info) {
        list = new LinuxProcessList(std::move(info), "/proc", LinuxProcessList::defaultKeptStatLimit(),
                                    events ? LinuxProcessList::Events::kWhenPossible : LinuxProcessList::Events::kNever);
        return std::unique_ptr<ProcessListInterface>(list);
    };
    ProcessMonitor monitor(traits, services);
    if (monitor.initialize(rate) != 0 || monitor.skipActiveProcess() != 0)
        throw std::runtime_error("the monitor cannot be prepared");
    monitor.subscribeOnEvent(&collector, ProcessMonitor::ProcessFoundEvent);

    const double cpuBefore = cpuSecondsOfThisProcess();
    const double wallBefore = wallSeconds();
    if (monitor.start() != 0)
        throw std::runtime_error("the monitor does not start");
    capture.wall = build(dir, jobs);
    awaitHandedOn(dir, [&] { return collector.drivers(); });
    const double threadCpu = threadSeconds("ProcessReader");
    if (monitor.stop(500) != 0)
        throw std::runtime_error("the monitor does not stop");
    const double wall = wallSeconds() - wallBefore;
    const double cpu = cpuSecondsOfThisProcess() - cpuBefore;
    capture.monitorCpuShare = cpu / wall;
    if (list && list->execsAnnounced() != 0) {
        capture.cpuPerExecUs = cpu * 1e6 / static_cast<double>(list->execsAnnounced());
        capture.threadPerExecUs = threadCpu * 1e6 / static_cast<double>(list->execsAnnounced());
    }
    capture.snapshotsPerSecond = collector.lastSnapshot() / wall;
    if (monitor.finalize() != 0)
        throw std::runtime_error("the monitor does not finalise");
    evaluate(capture, dir, collector.reports(), cc1Expected);
}

void tracedBuild(Capture& capture, const std::string& dir, int jobs, const std::vector<std::string>& cc1Expected)
{
    const std::string trace = dir + "/execve.trace";
    const double begin = wallSeconds();
    Poco::ProcessHandle strace = Poco::Process::launch(
        "strace", {"-f", "-qq", "-s", "4096", "-e", "trace=execve", "-o", trace, "make", "-s", "-j" + std::to_string(jobs)},
        dir, nullptr, nullptr, nullptr);
    if (strace.wait() != 0)
        throw std::runtime_error("the build under strace failed");
    capture.wall = wallSeconds() - begin;
    evaluateTrace(capture, dir, trace, cc1Expected);
    Poco::File(trace).remove();
}

// forkstat's exec lines, and the units of those that are the build's
// compiler drivers (not the logging shells, which name them too).
void countForkstatExecs(const std::string& output, std::size_t& execs, std::size_t& drivers)
{
    std::ifstream in(output);
    std::string line;
    std::set<std::string> units;
    execs = 0;
    while (std::getline(in, line)) {
        if (line.find(" exec ") == std::string::npos)
            continue;
        ++execs;
        const auto at = line.find(std::string(kCompile) + " f");
        if (at != std::string::npos && line.find("echo") == std::string::npos)
            units.insert(line.substr(at + std::strlen(kCompile) + 1, 4));
    }
    drivers = units.size();
}

// The build beside `forkstat -e exec`, whose processor time comes from its
// end; captured counts are those of compiler drivers in its output.
void forkstatBuild(Capture& capture, const std::string& dir, int jobs)
{
    const std::string output = dir + "/forkstat.out";
    const pid_t forkstat = ::fork();
    if (forkstat < 0)
        throw std::runtime_error("cannot start forkstat");
    if (forkstat == 0) {
        if (!std::freopen(output.c_str(), "w", stdout))
            ::_exit(127);
        ::execlp("forkstat", "forkstat", "-l", "-e", "exec", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::size_t execs = 0, drivers = 0;
    const double until = wallSeconds() + 10; // ready once it shows an exec of ours
    while (execs == 0 && wallSeconds() < until) {
        Poco::Process::launch("true", {}).wait();
        countForkstatExecs(output, execs, drivers);
    }
    const double wallBefore = wallSeconds();
    capture.wall = build(dir, jobs);
    awaitHandedOn(dir, [&] {
        countForkstatExecs(output, execs, drivers);
        return drivers;
    });
    ::kill(forkstat, SIGINT);
    int status = 0;
    rusage usage{};
    ::wait4(forkstat, &status, 0, &usage);
    const double cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                       usage.ru_stime.tv_usec / 1e6;
    countForkstatExecs(output, execs, drivers);
    capture.monitorCpuShare = cpu / (wallSeconds() - wallBefore);
    capture.cpuPerExecUs = capture.threadPerExecUs = execs != 0 ? cpu * 1e6 / static_cast<double>(execs) : 0;
    capture.gccFull = capture.gccUnits = drivers;
    Poco::File(output).remove();
}

} // namespace

int main(int argc, char** argv)
{
    const int files = argc > 1 ? std::stoi(argv[1]) : 200;
    const int rounds = argc > 2 ? std::stoi(argv[2]) : 3;
    const int rate = argc > 3 ? std::stoi(argv[3]) : 20;
    const int jobs = argc > 4 ? std::stoi(argv[4]) : 4;
    const int idle = argc > 5 ? std::stoi(argv[5]) : 0;

    Poco::File project(Poco::TemporaryFile::tempName());
    try {
        const auto traits = testsupport::loadTraits(argc > 6 ? argv[6] : testsupport::defaultDefinitionsPath());
        project.createDirectories();
        const std::string dir = project.path();
        writeProject(dir, files);
        const auto cc1Expected = cc1Template(dir);
        IdleProcesses idleProcesses(idle);

        const char* const modes[] = {"alone", "strace", "events", "walking", "forkstat"};
        const int modeCount = 5;
        clean(dir);
        const double hostSpeed = build(dir, jobs);
        std::printf("%d files, make -j%d, monitor rate %d, %d idle processes added, load average %s\n", files, jobs,
                    rate, idle, loadAverage().c_str());
        std::printf("host speed: the build alone takes %.3f s\n", hostSpeed);
        std::printf("gcc: the driver itself (parent the logging shell); units: distinct driver command lines, "
                    "as the report shows them\n");
        std::printf("forkstat: gcc counts its exec lines that are the build's drivers; cc1 and as are not told apart\n");
        std::printf("%5s %-8s %9s %7s %9s %9s %9s %9s %9s %8s %8s %8s\n", "round", "mode", "build s", "ratio", "gcc",
                    "units", "cc1", "as", "cpu share", "snaps/s", "us/exec", "thread");
        std::map<std::string, std::vector<double>> ratio, gcc, units, cc1, as, share, perExec, threadPerExec;
        for (int r = 0; r < rounds; ++r) {
            std::map<std::string, Capture> captures;
            std::size_t expected = 0;
            // A rotating order, so that no mode always meets a warm cache.
            for (int m = 0; m < modeCount; ++m) {
                const std::string mode = modes[(m + r) % modeCount];
                clean(dir);
                Capture& capture = captures[mode];
                if (mode == "alone")
                    capture.wall = build(dir, jobs);
                else if (mode == "strace")
                    tracedBuild(capture, dir, jobs, cc1Expected);
                else if (mode == "forkstat")
                    forkstatBuild(capture, dir, jobs);
                else
                    monitoredBuild(capture, dir, jobs, rate, mode == "events", traits, cc1Expected);
                expected = loggedDrivers(dir).size();
            }
            for (const char* mode : modes) {
                const Capture& capture = captures[mode];
                const double buildRatio = capture.wall / captures["alone"].wall;
                std::printf("%5d %-8s %9.3f %7.3f %4zu/%-4zu %4zu/%-4zu %4zu/%-4zu %4zu/%-4zu %8.2f%% %8.1f %8.1f %8.1f\n",
                            r + 1, mode, capture.wall, buildRatio, capture.gccFull, expected, capture.gccUnits,
                            expected, capture.cc1Full, expected, capture.asFull, expected,
                            capture.monitorCpuShare * 100.0, capture.snapshotsPerSecond, capture.cpuPerExecUs,
                            capture.threadPerExecUs);
                perExec[mode].push_back(capture.cpuPerExecUs);
                threadPerExec[mode].push_back(capture.threadPerExecUs);
                ratio[mode].push_back(buildRatio);
                gcc[mode].push_back(static_cast<double>(capture.gccFull));
                units[mode].push_back(static_cast<double>(capture.gccUnits));
                cc1[mode].push_back(static_cast<double>(capture.cc1Full));
                as[mode].push_back(static_cast<double>(capture.asFull));
                share[mode].push_back(capture.monitorCpuShare * 100.0);
            }
        }
        std::printf("min/median/max over %d rounds (expected %d of each):\n", rounds, files);
        for (const char* mode : modes) {
            const Spread g = spread(gcc[mode]), n = spread(units[mode]), c = spread(cc1[mode]),
                         a = spread(as[mode]), b = spread(ratio[mode]), u = spread(share[mode]),
                         e = spread(perExec[mode]), t = spread(threadPerExec[mode]);
            std::printf("%-8s gcc %.0f/%.0f/%.0f  units %.0f/%.0f/%.0f  cc1 %.0f/%.0f/%.0f  as %.0f/%.0f/%.0f  "
                        "build x%.2f/%.2f/%.2f  cpu %.1f/%.1f/%.1f%%  us/exec %.0f/%.0f/%.0f (thread %.0f/%.0f/%.0f)\n",
                        mode, g.min, g.median, g.max, n.min, n.median, n.max, c.min, c.median, c.max, a.min,
                        a.median, a.max, b.min, b.median, b.max, u.min, u.median, u.max, e.min, e.median, e.max,
                        t.min, t.median, t.max);
        }
        std::printf("load average %s\n", loadAverage().c_str());
        project.remove(true);
        return 0;
    } catch (std::exception& exception) {
        std::cerr << "bench_capture_ratio: " << exception.what() << std::endl;
        if (project.exists())
            project.remove(true);
        return 1;
    }
}
