// Cost of one process-list snapshot on this host, per process listed: on the
// host as it is and with extra sleeping processes, named short or by a name
// the kernel shows cut at 15 bytes, which the list completes; once with every process
// new (all attributes read and expanded) and once with every process already
// reported (left out after its entry is read); each for a list that walks
// /proc every time and one that follows the kernel's process events.
// Beside the walk over reported processes stands its floor, timed in the
// same snapshots: listing /proc and one read of each process's stat record,
// which is what the kernel makes a walk cost. The floor keeps as many records
// open as the list does and opens the others for each read, as the list must;
// it runs in a process of its own, so that both find the descriptors they
// need under one limit.
//
// Usage: bench_process_snapshot [extra-processes=1000] [snapshots=20] [tool-definitions.json]
#include "ProcessInformation.h"
#include "ProcessListImplementation_Linux.h"
#include "ProcessListInterface.h"
#include "SourceToolDefinitions.h"
#include "ToolDefinitionsParsing.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/NumberParser.h>
#include <Poco/Path.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <utility>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace tarvo::kestrin;

namespace {

const auto kAllAttributes = static_cast<ProcessAttributesFlags>(0xFFFFFFBFu);
const auto kNothingMandatory = static_cast<MandatoryAttributesFlags>(1u);

double seconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

std::size_t processesOnHost()
{
    std::size_t count = 0;
    unsigned int pid = 0;
    for (Poco::DirectoryIterator it(std::string("/proc")), end; it != end; ++it)
        if (Poco::NumberParser::tryParseUnsigned(it.name(), pid))
            ++count;
    return count;
}

// Processes that sleep through the measurements, ended with the bench
// however it ends. Spawned without the descriptor sweep of a fork and exec,
// which the raised limit would make last. They bear the name of `program`,
// sleep or a link to it.
class Sleepers {
public:
    Sleepers(int count, std::string program)
    {
        const std::string shown = Poco::Path(program).getFileName().substr(0, 15);
        char duration[] = "3600";
        char* const argv[] = {&program[0], duration, nullptr};
        for (int i = 0; i < count; ++i) {
            pid_t pid = 0;
            if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
                end();
                throw std::runtime_error("cannot start the sleeping processes");
            }
            _pids.push_back(pid);
        }
        // Measure them asleep, not in the middle of their exec.
        for (pid_t pid : _pids) {
            std::string name;
            do {
                std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
                std::getline(comm, name);
            } while (name != shown);
        }
    }
    ~Sleepers() { end(); }
    Sleepers(const Sleepers&) = delete;
    Sleepers& operator=(const Sleepers&) = delete;

private:
    void end()
    {
        for (pid_t pid : _pids)
            ::kill(pid, SIGKILL);
        for (pid_t pid : _pids)
            ::waitpid(pid, nullptr, 0);
        _pids.clear();
    }

    std::vector<pid_t> _pids;
};

struct Measure {
    double wallUs = 0;
    double cpuUs = 0;
    double listed = 0;
    double handedOver = 0;

    void add(double wall, double cpu)
    {
        wallUs += wall;
        cpuUs += cpu;
    }
    void average(int snapshots)
    {
        wallUs /= snapshots;
        cpuUs /= snapshots;
        listed /= snapshots;
        handedOver /= snapshots;
    }
};

// The floor of a walk: lists /proc and reads every process's stat record,
// the first `keptLimit` of them through descriptors kept open between
// snapshots, the others opened for the read; nothing is parsed or looked up
// beyond following the listing's order.
class Floor {
public:
    explicit Floor(std::size_t keptLimit) : _keptLimit(keptLimit) {}
    ~Floor()
    {
        for (const Kept& kept : _kept)
            ::close(kept.fd);
    }
    Floor(const Floor&) = delete;
    Floor& operator=(const Floor&) = delete;

    std::size_t kept() const { return _kept.size(); }

    void snapshot()
    {
        DIR* dir = ::opendir("/proc");
        if (!dir)
            throw std::runtime_error("cannot list /proc");
        const int root = ::dirfd(dir);
        std::vector<Kept> next;
        next.reserve(_kept.size() + 64);
        std::size_t cursor = 0;
        char buffer[2048];
        while (const dirent* item = ::readdir(dir)) {
            if (item->d_name[0] < '1' || item->d_name[0] > '9')
                continue;
            const pid_t pid = static_cast<pid_t>(std::atoi(item->d_name));
            // /proc lists processes by rising pid.
            while (cursor < _kept.size() && _kept[cursor].pid < pid)
                ::close(_kept[cursor++].fd);
            if (cursor < _kept.size() && _kept[cursor].pid == pid) {
                if (::pread(_kept[cursor].fd, buffer, sizeof buffer, 0) > 0) {
                    next.push_back(_kept[cursor++]);
                    continue;
                }
                ::close(_kept[cursor++].fd);
            }
            char path[32];
            std::snprintf(path, sizeof path, "%d/stat", static_cast<int>(pid));
            const int fd = ::openat(root, path, O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                continue;
            if (::read(fd, buffer, sizeof buffer) > 0 && next.size() < _keptLimit)
                next.push_back(Kept{pid, fd});
            else
                ::close(fd);
        }
        while (cursor < _kept.size())
            ::close(_kept[cursor++].fd);
        ::closedir(dir);
        _kept.swap(next);
    }

private:
    struct Kept {
        pid_t pid;
        int fd;
    };
    const std::size_t _keptLimit;
    std::vector<Kept> _kept;
};

// The floor's own process, started before anything else so that it holds no
// descriptor of the lists: asked for a snapshot, it answers its cost.
class FloorProcess {
public:
    struct Sample {
        double wallUs;
        double cpuUs;
        std::size_t kept;
    };

    FloorProcess()
    {
        int requests[2];
        int answers[2];
        if (::pipe(requests) != 0 || ::pipe(answers) != 0)
            throw std::runtime_error("cannot talk to the floor's process");
        _pid = ::fork();
        if (_pid < 0)
            throw std::runtime_error("cannot start the floor's process");
        if (_pid == 0) {
            ::close(requests[1]);
            ::close(answers[0]);
            serve(requests[0], answers[1]);
            ::_exit(0);
        }
        ::close(requests[0]);
        ::close(answers[1]);
        _requests = requests[1];
        _answers = answers[0];
    }
    ~FloorProcess()
    {
        ::close(_requests);
        ::close(_answers);
        ::waitpid(_pid, nullptr, 0);
    }
    FloorProcess(const FloorProcess&) = delete;
    FloorProcess& operator=(const FloorProcess&) = delete;

    // A fresh floor keeping up to `keptLimit` records, read once.
    void restart(std::size_t keptLimit) { ask(keptLimit); }
    Sample snapshot() { return ask(kSnapshot); }

private:
    static constexpr std::size_t kSnapshot = static_cast<std::size_t>(-1);

    Sample ask(std::size_t request)
    {
        Sample sample{};
        if (::write(_requests, &request, sizeof request) != sizeof request ||
            ::read(_answers, &sample, sizeof sample) != sizeof sample)
            throw std::runtime_error("the floor's process does not answer");
        return sample;
    }

    static void serve(int requests, int answers)
    {
        std::unique_ptr<Floor> floor;
        std::size_t request = 0;
        while (::read(requests, &request, sizeof request) == sizeof request) {
            Sample sample{};
            if (request == kSnapshot && floor) {
                const double wall = seconds(CLOCK_MONOTONIC);
                const double cpu = seconds(CLOCK_PROCESS_CPUTIME_ID);
                floor->snapshot();
                sample.wallUs = (seconds(CLOCK_MONOTONIC) - wall) * 1e6;
                sample.cpuUs = (seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu) * 1e6;
            } else if (request != kSnapshot) {
                floor.reset(new Floor(request));
                floor->snapshot();
            }
            sample.kept = floor ? floor->kept() : 0;
            if (::write(answers, &sample, sizeof sample) != sizeof sample)
                break;
        }
    }

    pid_t _pid = -1;
    int _requests = -1;
    int _answers = -1;
};

struct Figures {
    Measure walk;
    Measure floor;
    std::size_t floorKept = 0;
};

// Takes `snapshots` snapshots; with `markReported` every record handed over
// goes on the skip list first, as the monitor does, so that only the cost of
// leaving known processes out is measured, and the floor is timed alongside,
// snapshot by snapshot, so that both meet the same host.
Figures measure(LinuxProcessList& list, FloorProcess& floor, int snapshots, bool markReported)
{
    auto takeAndMark = [&]() -> std::size_t {
        if (!tarvo::kestrin::core::error::succeeded(list.takeProcessesSnaphot(kAllAttributes, kNothingMandatory)))
            throw std::runtime_error("snapshot failed");
        auto snapshot = list.getLastSnaphot();
        if (!snapshot)
            return 0;
        if (markReported)
            for (const auto& record : *snapshot)
                list.ignoreProcessEntry(*record);
        return snapshot->size();
    };
    if (markReported)
        takeAndMark();

    if (markReported)
        floor.restart(list.keptStatCount());

    Figures total;
    for (int i = 0; i < snapshots; ++i) {
        const std::size_t before = processesOnHost();
        if (markReported) {
            const FloorProcess::Sample sample = floor.snapshot();
            total.floor.add(sample.wallUs, sample.cpuUs);
            total.floorKept = sample.kept;
        }
        const double wall = seconds(CLOCK_MONOTONIC);
        const double cpu = seconds(CLOCK_PROCESS_CPUTIME_ID);
        const std::size_t handedOver = takeAndMark();
        total.walk.add((seconds(CLOCK_MONOTONIC) - wall) * 1e6, (seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu) * 1e6);
        const double listed = static_cast<double>(before + processesOnHost()) / 2.0;
        total.walk.listed += listed;
        total.floor.listed += listed;
        total.walk.handedOver += static_cast<double>(handedOver);
    }
    total.walk.average(snapshots);
    total.floor.average(snapshots);
    return total;
}

void report(const char* host, const std::string& kind, const Measure& m, double floorCpuUs = 0)
{
    std::printf("%-26s %-26s %9.0f %9.0f %10.0f %10.0f %10.2f %10.2f", host, kind.c_str(), m.listed, m.handedOver,
                m.wallUs, m.cpuUs, m.wallUs / m.listed, m.cpuUs / m.listed);
    if (floorCpuUs > 0)
        std::printf(" %9.2fx", m.cpuUs / floorCpuUs);
    std::printf("\n");
}

// Answers the figures of the walk over already reported processes.
Figures run(const std::shared_ptr<ProcessTraitsInfo>& traits, FloorProcess& floor, const char* host, int snapshots)
{
    Figures reportedWalk;
    const std::pair<LinuxProcessList::Events, const char*> sources[] = {
        {LinuxProcessList::Events::kNever, "walk"}, {LinuxProcessList::Events::kWhenPossible, "events"}};
    for (const auto& source : sources) {
        for (bool reported : {false, true}) {
            LinuxProcessList list(traits, "/proc", LinuxProcessList::defaultKeptStatLimit(), source.first);
            if (!tarvo::kestrin::core::error::succeeded(list.initialize()))
                throw std::runtime_error("process list cannot start");
            if (source.first == LinuxProcessList::Events::kWhenPossible && !list.eventsActive())
                continue;
            const std::string kind = std::string(source.second) + (reported ? ", already reported" : ", all new");
            const Figures figures = measure(list, floor, snapshots, reported);
            if (!reported) {
                report(host, kind, figures.walk);
                continue;
            }
            // The floor's own line first, then the list's against it.
            const bool walking = source.first == LinuxProcessList::Events::kNever;
            report(host, "floor, " + std::to_string(figures.floorKept) + " kept", figures.floor);
            report(host, kind, figures.walk, walking ? figures.floor.cpuUs : 0);
            if (walking)
                reportedWalk = figures;
        }
    }
    return reportedWalk;
}

// A link to sleep by a name longer than the kernel keeps, removed with the
// bench.
class LongNamedSleep {
public:
    LongNamedSleep()
    {
        char folder[] = "/tmp/bench_process_snapshot.XXXXXX";
        if (!::mkdtemp(folder))
            throw std::runtime_error("cannot make a folder for the long-named sleep");
        _folder = folder;
        _link = _folder + "/kestrin-bench-sleeper";
        if (::symlink("/bin/sleep", _link.c_str()) != 0) {
            ::rmdir(_folder.c_str());
            throw std::runtime_error("cannot link the long-named sleep");
        }
    }
    ~LongNamedSleep()
    {
        ::unlink(_link.c_str());
        ::rmdir(_folder.c_str());
    }
    LongNamedSleep(const LongNamedSleep&) = delete;
    LongNamedSleep& operator=(const LongNamedSleep&) = delete;

    const std::string& path() const { return _link; }

private:
    std::string _folder;
    std::string _link;
};

} // namespace

int main(int argc, char** argv)
{
    // A line at a time, so that a bench cut short still shows its figures.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    try {
        const int extra = argc > 1 ? std::stoi(argv[1]) : 1000;
        const int snapshots = argc > 2 ? std::stoi(argv[2]) : 20;
        const auto traits = testsupport::loadTraits(argc > 3 ? argv[3] : testsupport::defaultDefinitionsPath());

        {
            std::ifstream load("/proc/loadavg");
            std::string one, five, fifteen;
            load >> one >> five >> fifteen;
            std::printf("load average %s %s %s\n", one.c_str(), five.c_str(), fifteen.c_str());
        }
        // The limit the lists will raise, for the floor as well.
        LinuxProcessList::defaultKeptStatLimit();
        FloorProcess floor;
        std::printf("%-26s %-26s %9s %9s %10s %10s %10s %10s %10s\n", "host", "processes", "listed", "records",
                    "wall us", "cpu us", "wall us/p", "cpu us/p", "cpu/floor");
        run(traits, floor, "as it is", snapshots);

        Figures shortNames;
        {
            const Sleepers sleepers(extra, "/bin/sleep");
            const std::string loaded = "+" + std::to_string(extra) + " sleeping";
            shortNames = run(traits, floor, loaded.c_str(), snapshots);
        }
        Figures cutNames;
        {
            const LongNamedSleep link;
            const Sleepers sleepers(extra, link.path());
            const std::string loaded = "+" + std::to_string(extra) + " sleeping, cut names";
            cutNames = run(traits, floor, loaded.c_str(), snapshots);
        }
        // Against each one's floor as well, which takes out what the host
        // did differently while each was timed.
        const auto perProcess = [](const Measure& m) { return m.cpuUs / m.listed; };
        std::printf("walk, already reported: cut names cost %.2fx short names (cpu us/p), %.2fx against the floors\n",
                    perProcess(cutNames.walk) / perProcess(shortNames.walk),
                    (cutNames.walk.cpuUs / cutNames.floor.cpuUs) / (shortNames.walk.cpuUs / shortNames.floor.cpuUs));
        return 0;
    } catch (std::exception& exception) {
        std::cerr << "bench_process_snapshot: " << exception.what() << std::endl;
        return 1;
    }
}
