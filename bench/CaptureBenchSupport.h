// What the capture bench measures with: clocks, the processor time of this
// process and of one of its threads, the host's load, idle processes that
// stand around, and the spread of a figure over the rounds.
#pragma once

#include <Poco/DirectoryIterator.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace benchsupport {

inline double wallSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

inline double cpuSecondsOfThisProcess()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

// The processor time of this process's threads of that name so far.
inline double threadSeconds(const std::string& name)
{
    double seconds = 0;
    for (Poco::DirectoryIterator task(std::string("/proc/self/task")), end; task != end; ++task) {
        std::string comm;
        std::getline(std::ifstream(task.path().toString() + "/comm"), comm);
        double ns = 0;
        if (comm == name && std::ifstream(task.path().toString() + "/schedstat") >> ns)
            seconds += ns / 1e9;
    }
    return seconds;
}

// Processes that only sleep, standing around while the builds run.
class IdleProcesses {
public:
    explicit IdleProcesses(int count)
    {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = ::fork();
            if (pid < 0)
                throw std::runtime_error("cannot start the idle processes");
            if (pid == 0) {
                for (;;)
                    ::pause();
            }
            _pids.push_back(pid);
        }
    }
    ~IdleProcesses()
    {
        for (pid_t pid : _pids)
            ::kill(pid, SIGKILL);
        for (pid_t pid : _pids)
            ::waitpid(pid, nullptr, 0);
    }

private:
    std::vector<pid_t> _pids;
};

// The figures mean little on a busy host: say how busy it was.
inline std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

struct Spread {
    double min, median, max;
};

inline Spread spread(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return {values.front(), values[values.size() / 2], values.back()};
}

} // namespace benchsupport
