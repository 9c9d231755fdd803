/*
 * Runs one program for a request and returns what it wrote and how it ended. runProgram settles
 * everything before forking: the ids to take, the environment, the limits, the working folder, and
 * the resolved path, with argv and envp as pointer arrays into local strings. It then forks a
 * guardian that runs ProcessWaitTimer::runGuardian on a ChildPlan pointing at those locals. The
 * parent closes its write ends, and collect drains the output pipe and the fixed-size
 * GuardianReport from the status pipe within a bound. The report then becomes either an exit code
 * or, through throwStartFailure, an exception.
 */
#include "ProgramLauncher.h"

#include "ChildIdentity.h"
#include "Descriptor.h"
#include "ExecutableTrust.h"
#include "LogRecord.h"
#include "ProcessWaitTimer.h"
#include "ResourceLimits.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tarvo {
namespace kestrin {

namespace {

const char* const kLogSourcePath = "foundation/common/ProgramLauncher";

Poco::Logger& logger()
{
    return Poco::Logger::get("ProgramLauncher");
}

using Step = ProcessWaitTimer::Step;
using GuardianReport = ProcessWaitTimer::GuardianReport;

// How much longer than its own bounds the guardian may take before we kill
// it (a host too busy to schedule it, or a guardian stopped by the user it
// runs as when we are not root).
constexpr long kGuardianSlackMs = 1000;
// After the guardian has reported, how long output is still read: a process
// that outlived the sweep may hold the pipe open for ever.
constexpr long kReadGraceMs = 250;

// Variables that would let the build's environment load code of its own
// into a program that root starts for root's own build.
constexpr const char* kLoaderVariables[] = {"LD_PRELOAD", "LD_AUDIT", "LD_LIBRARY_PATH"};

// Copied into every ChildPlan as it is built, so a change from stopChildrenBeforeExecForTests
// affects only later launches.
std::atomic<bool> stopBeforeExec{false};
// exchange(true) returns false to exactly one caller, even across threads, so the lowered-limits
// warning appears once per process.
std::atomic<bool> limitsLoweredNoted{false};

// An override replaces the first inherited entry of its name in place, later inherited entries of
// that name are dropped, and the remaining overrides are appended in name order. Example: environ
// {"A=1","B=2","A=3"} with overrides {A:9,C:7} gives {"A=9","B=2","C=7"}. With inherit false, only
// the overrides are returned, sorted by name.
std::vector<std::string> mergedEnvironment(const std::map<std::string, std::string>& overrides, bool inherit)
{
    std::vector<std::string> entries;
    std::map<std::string, bool> replaced;
    for (char** entry = inherit ? environ : nullptr; entry && *entry; ++entry) {
        const std::string text(*entry);
        const std::string::size_type equals = text.find('=');
        const auto found = equals == std::string::npos ? overrides.end() : overrides.find(text.substr(0, equals));
        if (found == overrides.end()) {
            entries.push_back(text);
        } else if (!replaced[found->first]) {
            entries.push_back(found->first + "=" + found->second);
            replaced[found->first] = true;
        }
    }
    for (const auto& variable : overrides)
        if (!replaced[variable.first])
            entries.push_back(variable.first + "=" + variable.second);
    return entries;
}

void removeLoaderVariables(std::vector<std::string>& entries)
{
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [](const std::string& entry) {
                                     // A name matches only when '=' follows it at once, so
                                     // "LD_PRELOAD_X=1" and a bare "LD_PRELOAD" are kept.
                                     for (const char* variable : kLoaderVariables) {
                                         const std::size_t length = std::strlen(variable);
                                         if (entry.compare(0, length, variable) == 0 && entry.size() > length &&
                                             entry[length] == '=')
                                             return true;
                                     }
                                     return false;
                                 }),
                  entries.end());
}

// Absolute, because the child may start in another directory: a relative
// name must still mean what it means here.
std::string resolveProgram(const std::string& program, const std::vector<std::string>& environment)
{
    // With a slash, the name is made absolute against our current folder and is never searched
    // for.
    if (program.find('/') != std::string::npos)
        return Poco::Path(program).absolute().toString();
    std::string searchPath = "/usr/bin:/bin";
    // The last PATH= entry wins, since the loop does not stop at the first; without one, the
    // default list is searched.
    for (const auto& entry : environment)
        if (entry.compare(0, 5, "PATH=") == 0)
            searchPath = entry.substr(5);
    Poco::Path found;
    if (program.empty() || !Poco::Path::find(searchPath, program, found))
        throw Poco::FileNotFoundException(program);
    return found.absolute().toString();
}

// The pointers point into the strings' own buffers, so they stay valid only while texts lives
// unchanged; the trailing null ends the array as exec expects.
std::vector<char*> pointersTo(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (auto& text : texts)
        pointers.push_back(&text[0]);
    pointers.push_back(nullptr);
    return pointers;
}

[[noreturn]] void throwStartFailure(const GuardianReport& report, const std::string& program,
                                    const std::string& directory)
{
    // Computed for every step, but used only for the steps that report an errno; for kUntrusted,
    // error holds a trust verdict instead.
    const std::string reason = std::strerror(report.error);
    switch (report.step) {
    case Step::kEnterDirectory:
        throw Poco::PathNotFoundException("cannot enter working directory " + directory, reason);
    case Step::kTakeIds:
        throw Poco::NoPermissionException("cannot take the ids of the process to start " + program, reason);
    case Step::kNotSameFile:
        throw Poco::FileException(program, "not the file the process ran");
    case Step::kUntrusted:
        throw Poco::FileAccessDeniedException(
            program, core::utils::describe(static_cast<core::utils::OpenedProgramTrust>(report.error)));
    case Step::kOpen:
    case Step::kExec:
        // ENOENT and EACCES get their own exception types so callers can tell a missing program
        // from a forbidden one; other errnos share OpenFileException.
        if (report.error == ENOENT)
            throw Poco::FileNotFoundException(program);
        if (report.error == EACCES)
            throw Poco::FileAccessDeniedException(program);
        throw Poco::OpenFileException("Cannot start process " + program, reason);
    default:
        throw Poco::SystemException("Cannot start process " + program, reason);
    }
}

// Reads the program's output and the guardian's report until both end,
// within a bound that only a guardian which cannot run overruns; that one
// is killed. Answers whether the report came whole.
bool collect(const LaunchRequest& request, pid_t guardian, const Descriptor& output, const Descriptor& status,
             GuardianReport& report, LaunchOutcome& outcome)
{
    // The bound is timeout plus stop grace plus sweep plus slack. With a timeoutMs of 1000 it is
    // 1000+250+1000+1000 = 3250 ms from now.
    const long long bound = ProcessWaitTimer::nowMs() + request.timeoutMs + kProgramStopGraceMs +
                            ProcessWaitTimer::kSweepBoundMs + kGuardianSlackMs;
    long long readUntil = bound;
    bool outputOpen = true;
    bool statusOpen = true;
    std::size_t reportGot = 0;
    char buffer[16384];
    while (outputOpen || statusOpen) {
        // Until the report is in, the outer bound applies; after it, only the short read grace.
        const long long left = (statusOpen ? bound : readUntil) - ProcessWaitTimer::nowMs();
        if (left <= 0)
            break;
        // A descriptor of -1 makes poll ignore that entry, so a closed stream is no longer
        // watched.
        pollfd watched[2] = {{outputOpen ? output.get() : -1, POLLIN, 0}, {statusOpen ? status.get() : -1, POLLIN, 0}};
        // Each wait is capped at a minute, which keeps the cast to int in range.
        const int ready = ::poll(watched, 2, static_cast<int>(std::min(left, 60LL * 1000)));
        // EINTR and a timeout loop back so that left is recomputed; any other poll error gives up
        // on both streams.
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        if (watched[0].revents != 0) {
            const ssize_t count = ::read(output.get(), buffer, sizeof buffer);
            if (count == 0 || (count < 0 && errno != EINTR && errno != EAGAIN)) {
                outputOpen = false;
            } else if (count > 0) {
                // The excess is still read so the program never blocks on a full pipe. Example:
                // limit 65536 with 60000 kept and 16384 read keeps 5536, marks the outcome
                // truncated and warns once for this run.
                const std::size_t room = request.outputLimit - std::min(request.outputLimit, outcome.output.size());
                const std::size_t kept = std::min(room, static_cast<std::size_t>(count));
                outcome.output.append(buffer, kept);
                if (kept < static_cast<std::size_t>(count) && !outcome.truncated) {
                    outcome.truncated = true;
                    KS_LOG_WARNING(logger(), "Output of '%s' beyond %s bytes was dropped", request.program,
                                   std::to_string(request.outputLimit));
                }
            }
        }
        if (watched[1].revents != 0) {
            // A read may return only part of the report, so each read continues after the bytes
            // already received.
            const ssize_t count = ::read(status.get(), reinterpret_cast<char*>(&report) + reportGot,
                                         reportGot < sizeof report ? sizeof report - reportGot : 0);
            if (count > 0)
                reportGot += static_cast<std::size_t>(count);
            // A whole report, EOF or a hard error ends status reading and starts the grace for the
            // remaining output.
            if (count == 0 || reportGot == sizeof report || (count < 0 && errno != EINTR)) {
                statusOpen = false;
                readUntil = ProcessWaitTimer::nowMs() + kReadGraceMs;
            }
        }
    }
    // The status pipe is still open only when the bound passed without a report, so the guardian
    // is killed.
    if (statusOpen)
        ::kill(guardian, SIGKILL);
    // The guardian is reaped in every case, retrying on EINTR, so no zombie is left behind.
    while (::waitpid(guardian, nullptr, 0) < 0 && errno == EINTR) {
    }
    // A short report, as from a guardian that died mid-write, counts as no report.
    return reportGot == sizeof report;
}

} // namespace

FileIdentity fileIdentityOf(const struct statx& status) noexcept
{
    FileIdentity identity;
    // The identity is known only if statx actually reported the inode.
    identity.known = (status.stx_mask & STATX_INO) != 0;
    identity.device = ::makedev(status.stx_dev_major, status.stx_dev_minor);
    identity.inode = status.stx_ino;
    // The birth and change times are kept only when both were reported, so provenSame never
    // compares times that were left at zero.
    identity.bornKnown = (status.stx_mask & STATX_BTIME) != 0 && (status.stx_mask & STATX_CTIME) != 0;
    if (identity.bornKnown) {
        identity.bornSeconds = status.stx_btime.tv_sec;
        identity.bornNanoseconds = status.stx_btime.tv_nsec;
        identity.changedSeconds = status.stx_ctime.tv_sec;
        identity.changedNanoseconds = status.stx_ctime.tv_nsec;
    }
    return identity;
}

std::string whyNotStartedFor(const ProcessCredentials& process)
{
    if (!process.known)
        return "the ids of the process are not known";
    // Root may act for anyone; otherwise only for a process whose real uid is our effective uid.
    if (::geteuid() == 0 || process.realUid == ::geteuid())
        return std::string();
    return "the process is another user's (uid " + std::to_string(process.realUid) + ") and we are not root";
}

long longestOverrunMs()
{
    // These are the same terms collect adds past timeoutMs, plus the read grace: 250+1000+1000+250
    // = 2500 ms.
    return kProgramStopGraceMs + ProcessWaitTimer::kSweepBoundMs + kGuardianSlackMs + kReadGraceMs;
}

LaunchOutcome runProgram(const LaunchRequest& request)
{
    const ProcessCredentials* process = request.actingFor;
    // The refusal comes before anything is opened or forked.
    if (process) {
        const std::string refusal = whyNotStartedFor(*process);
        if (!refusal.empty())
            throw Poco::NoPermissionException("Cannot start " + request.program + " for the process", refusal);
    }
    const bool asRoot = ::geteuid() == 0;
    const bool takeIds = process && asRoot && process->realUid != 0;
    // Root's own build runs its programs as root: only one nobody else can
    // have written, and no variable of the build may load code into it.
    const bool rootsOwnBuild = process && asRoot && process->realUid == 0;

    // A child with another user's ids gets none of our variables: they may
    // hold what only we should know.
    std::vector<std::string> variables = mergedEnvironment(request.environment, !takeIds);
    // Removal happens after merging, so even a request's own override of these variables is
    // dropped.
    if (rootsOwnBuild)
        removeLoaderVariables(variables);
    // The search uses the child's PATH, and a missing program throws here, before any pipe or
    // fork.
    const std::string path = resolveProgram(request.program, variables);
    std::vector<std::string> argumentTexts;
    argumentTexts.push_back(request.argv0.empty() ? request.program : request.argv0);
    argumentTexts.insert(argumentTexts.end(), request.arguments.begin(), request.arguments.end());
    std::vector<char*> argv = pointersTo(argumentTexts);
    std::vector<char*> envp = pointersTo(variables);
    std::vector<gid_t> groups;
    if (takeIds)
        groups = process->groups;
    // groups and groupsReadBack are sized and allocated here, because after the fork nothing may
    // allocate.
    std::sort(groups.begin(), groups.end());
    std::vector<gid_t> groupsReadBack(groups.size());
    // Zero ids are placeholders; takeIds in the plan decides whether they are used.
    const ChildIds ids{takeIds ? process->realUid : 0, takeIds ? process->realGid : 0, groups.data(), groups.size(),
                       groupsReadBack.data()};
    // Held to the process's limits, never to ours, which as root may be
    // far above what its user is given.
    const PlannedLimits planned = process ? limitsForProgram(process->limits, mayRaiseHardLimits()) : PlannedLimits();
    const ResourceLimits& limits = planned.limits;
    // This warns once, for the first launch whose limits had to be lowered.
    if (!planned.lowered.empty() && !limitsLoweredNoted.exchange(true))
        KS_LOG_WARNING(logger(),
                       "Programs run for the build get lower limits than its processes had (%s), as we may not "
                       "raise a hard limit; this is said once",
                       planned.lowered);
    // Acting for a process, never in our folder: what is there is ours.
    const std::string directory = request.workingDirectory.empty() && process ? "/" : request.workingDirectory;

    // These descriptors are all opened close-on-exec, so no exec inherits them under their own
    // numbers.
    const Descriptor input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    int outputPipe[2] = {-1, -1};
    int statusPipe[2] = {-1, -1};
    if (!input || ::pipe2(outputPipe, O_CLOEXEC) != 0)
        throw Poco::SystemException("cannot prepare process start", std::strerror(errno));
    // Each pipe end is wrapped at once, so a later throw closes it.
    const Descriptor outputRead(outputPipe[0]);
    Descriptor outputWrite(outputPipe[1]);
    if (::pipe2(statusPipe, O_CLOEXEC) != 0)
        throw Poco::SystemException("cannot prepare process start", std::strerror(errno));
    const Descriptor statusRead(statusPipe[0]);
    Descriptor statusWrite(statusPipe[1]);

    // The plan holds pointers into the locals above (path, argv, envp, directory, groups, limits),
    // which must stay alive until the fork.
    const ProcessWaitTimer::ChildPlan plan{path.c_str(),
                                           argv.data(),
                                           envp.data(),
                                           directory.empty() ? nullptr : directory.c_str(),
                                           request.workingFolder,
                                           request.workingFolderIs,
                                           request.rootWhenFolderRefused,
                                           takeIds,
                                           ids,
                                           request.sameFileAs,
                                           request.pinned ? request.pinned->get() : -1,
                                           rootsOwnBuild,
                                           request.timeoutMs,
                                           input.get(),
                                           outputWrite.get(),
                                           statusWrite.get(),
                                           stopBeforeExec,
                                           process ? &limits : nullptr,
                                           asRoot};
    // In the child, runGuardian never returns, so the code below runs only in the parent.
    const pid_t guardian = ::fork();
    if (guardian == 0)
        ProcessWaitTimer::runGuardian(plan);
    // errno is saved before the resets, whose closes may change it.
    const int forkError = errno;
    // Closing our write ends lets collect see EOF once the guardian and the program are gone;
    // otherwise it would wait out the full bound.
    outputWrite.reset();
    statusWrite.reset();
    if (guardian < 0)
        throw Poco::SystemException("Cannot start process " + request.program, std::strerror(forkError));

    LaunchOutcome outcome;
    GuardianReport report{Step::kGuardian, 0, 0, 0};
    if (!collect(request, guardian, outputRead, statusRead, report, outcome)) {
        // The guardian overran every bound and was killed with the program.
        outcome.exitCode = 256 + SIGKILL;
        outcome.stopped = true;
        return outcome;
    }
    if (report.step != Step::kStarted)
        throwStartFailure(report, request.program, directory);
    outcome.stopped = report.stopped != 0;
    // A normal exit gives its status; a signal gives 256 plus the signal, e.g. 271 for SIGTERM.
    if (WIFEXITED(report.waitStatus))
        outcome.exitCode = WEXITSTATUS(report.waitStatus);
    else
        outcome.exitCode = 256 + WTERMSIG(report.waitStatus);
    return outcome;
}

void stopChildrenBeforeExecForTests(bool stop)
{
    // The store is atomic, so a test may flip the flag while other threads launch.
    stopBeforeExec = stop;
}

} // namespace kestrin
} // namespace tarvo
