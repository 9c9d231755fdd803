// Cost of one process-list snapshot on this host, per process listed: on the
// host as it is and with extra sleeping processes, once with every process
// new (all attributes read and expanded) and once with every process already
// reported (left out after its entry is read); each for a list that walks
// /proc every time and one that follows the kernel's process events.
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
#include <Poco/Process.h>

#include <time.h>

#include <cstdio>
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

struct Measure {
    double wallUs = 0;
    double cpuUs = 0;
    double listed = 0;
    double handedOver = 0;
};

// Takes `snapshots` snapshots; with `markReported` every record handed over
// goes on the skip list first, as the monitor does, so that only the cost of
// leaving known processes out is measured.
Measure measure(ProcessListInterface& list, int snapshots, bool markReported)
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

    Measure total;
    for (int i = 0; i < snapshots; ++i) {
        const std::size_t before = processesOnHost();
        const double wall = seconds(CLOCK_MONOTONIC);
        const double cpu = seconds(CLOCK_PROCESS_CPUTIME_ID);
        const std::size_t handedOver = takeAndMark();
        total.wallUs += (seconds(CLOCK_MONOTONIC) - wall) * 1e6;
        total.cpuUs += (seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu) * 1e6;
        total.listed += static_cast<double>(before + processesOnHost()) / 2.0;
        total.handedOver += static_cast<double>(handedOver);
    }
    total.wallUs /= snapshots;
    total.cpuUs /= snapshots;
    total.listed /= snapshots;
    total.handedOver /= snapshots;
    return total;
}

void report(const char* host, const char* kind, const Measure& m)
{
    std::printf("%-22s %-22s %9.0f %9.0f %10.0f %10.0f %10.2f %10.2f\n", host, kind, m.listed, m.handedOver,
                m.wallUs, m.cpuUs, m.wallUs / m.listed, m.cpuUs / m.listed);
}

void run(const std::shared_ptr<ProcessTraitsInfo>& traits, const char* host, int snapshots)
{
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
            report(host, kind.c_str(), measure(list, snapshots, reported));
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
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
        std::printf("%-22s %-22s %9s %9s %10s %10s %10s %10s\n", "host", "processes", "listed", "records",
                    "wall us", "cpu us", "wall us/p", "cpu us/p");
        run(traits, "as it is", snapshots);

        std::vector<Poco::ProcessHandle> sleepers;
        for (int i = 0; i < extra; ++i)
            sleepers.push_back(Poco::Process::launch("/bin/sleep", {"3600"}));
        // Measure them asleep, not in the middle of their exec.
        for (auto& sleeper : sleepers) {
            std::string name;
            do {
                std::ifstream comm("/proc/" + std::to_string(sleeper.id()) + "/comm");
                std::getline(comm, name);
            } while (name != "sleep");
        }
        const std::string loaded = "+" + std::to_string(extra) + " sleeping";
        try {
            run(traits, loaded.c_str(), snapshots);
        } catch (...) {
            for (auto& sleeper : sleepers)
                Poco::Process::kill(sleeper);
            throw;
        }
        for (auto& sleeper : sleepers) {
            Poco::Process::kill(sleeper);
            sleeper.wait();
        }
        return 0;
    } catch (std::exception& exception) {
        std::cerr << "bench_process_snapshot: " << exception.what() << std::endl;
        return 1;
    }
}
