// Bounded wait for a child program: a child that has not ended one second
// after the wait began is asked to end and then killed (with its process
// group when it leads one), and its output is read while it runs so that it
// never blocks on a full pipe.
#pragma once

#include "ProcessCredentials.h"
#include "ProgramLauncher.h"

#include <Poco/Pipe.h>
#include <Poco/Process.h>
#include <Poco/Timer.h>
#include <Poco/Timestamp.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

namespace tarvo {
namespace kestrin {

class ProcessWaitTimer {
public:
    static constexpr long kTimeoutMs = 1000;
    // At the deadline the child gets SIGTERM, so that it may remove what it
    // holds (git its index lock); SIGKILL follows when it has not ended
    // this much later.
    static constexpr long kStopGraceMs = 250;
    // How long the output is still read after the kill: a grandchild that
    // left the group may hold the pipe open for ever.
    static constexpr long kReadGraceMs = 250;

    // handle must outlive the timer object. Only tests choose another
    // deadline: one that no child they expect to end can miss on a busy host.
    explicit ProcessWaitTimer(const Poco::ProcessHandle& handle, long timeoutMs = kTimeoutMs);
    // Also reads output from the read end of outputPipe while waiting; the
    // caller must have closed the pipe's write end (Poco::Process::launch and
    // launchInProcessGroup do).
    ProcessWaitTimer(const Poco::ProcessHandle& handle, Poco::Pipe& outputPipe, std::string& output,
                     long timeoutMs = kTimeoutMs);
    ~ProcessWaitTimer();

    ProcessWaitTimer(const ProcessWaitTimer&) = delete;
    ProcessWaitTimer& operator=(const ProcessWaitTimer&) = delete;

    // Waits for the child (and reads its output) and returns its exit code as
    // POCO reports it: a child ended by a signal reads 256 plus the signal,
    // never 0. Call once.
    int wait();
    // Whether the deadline passed and the child was told to end.
    bool stopped() const { return _stopping; }

    // The timer's callback, on a thread of POCO's default pool.
    void onTimer(Poco::Timer& timer);

private:
    void readOutput(const Poco::Timestamp& started);
    void waitForExitWithoutReaping();

    const Poco::ProcessHandle& _handle;
    const long _timeoutMs;
    Poco::Timer _timer;
    Poco::Pipe* _pipe = nullptr;
    std::string* _output = nullptr;
    bool _killGroup = false;
    std::atomic<bool> _stopping{false};
};


// Starts program (searched for on the PATH of the resulting environment when
// it holds no slash) with arguments and the given variables set over the
// inherited environment, as the leader of a new process group, with /dev/null
// as standard input and standard output and standard error both into
// outputPipe, whose write end is closed here afterwards; none of our other
// descriptors reach it. The child starts in workingDirectory, or in ours when
// that is empty.
// Started for a monitored process (actingFor), the child runs as
// whyNotStartedFor tells; one that takes the process's ids inherits none of
// our variables, only the given ones, and enters its directory with those ids.
// Throws a Poco::FileException when the program cannot be started (missing,
// not executable, a directory, a bad interpreter line), a
// Poco::PathNotFoundException when the directory cannot be entered, a
// Poco::NoPermissionException when it may not be started for the process or
// its ids cannot be taken, a Poco::SystemException when no process can be made.
Poco::ProcessHandle launchInProcessGroup(const std::string& program, const std::vector<std::string>& arguments,
                                         const std::map<std::string, std::string>& environment,
                                         Poco::Pipe& outputPipe, const std::string& workingDirectory = std::string(),
                                         const ProcessCredentials* actingFor = nullptr);

// Launches as launchInProcessGroup does and waits under a ProcessWaitTimer;
// output receives what the child wrote. Answers the exit code as
// ProcessWaitTimer::wait does. The launcher's exceptions pass.
int runBounded(const std::string& program, const std::vector<std::string>& arguments,
               const std::map<std::string, std::string>& environment, const std::string& workingDirectory,
               std::string& output, long timeoutMs = ProcessWaitTimer::kTimeoutMs,
               const ProcessCredentials* actingFor = nullptr);

} // namespace kestrin
} // namespace tarvo
