// Finding the versions of the found tools: a tool whose definition asks for it
// is run once more with its version switch, for a process of the build that
// ran that very file, called by the name it was, with that process's ids,
// environment and folder; its output, or the part of it that the
// definition's expression picks, becomes a version attribute array. The
// probes run a few at a time on workers, users served in turn, and the stage
// ends within a bound of its own however many tools there are: a worker held
// in a call that never returns (a file system that stopped answering) is left
// behind with the probe it holds.
#include "KsLibImpl.h"

#include "CommandLineTools.h"
#include "CompilerLaunchers.h"
#include "CutNotices.h"
#include "EnvBlocksMap.h"
#include "ExceptionLogger.h"
#include "ExecutableTrust.h"
#include "KsLibImplInternals.h"
#include "KsUtils.h"
#include "OwnBounds.h"
#include "ProgramLauncher.h"
#include "TDD.h"
#include "ToolDefinitionKeys.h"
#include "WorkingDocumentKeys.h"

#include <Poco/Exception.h>
#include <Poco/Format.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace tarvo {
namespace kestrin {

using namespace constants;
namespace codes = core::error;
namespace keys = TDD::keys;

namespace {

// One tool's probe: readied by the stage's thread, run by a worker, its
// outcome applied to the working document by the stage's thread again. The
// stage's thread reads what follows `request` only of a probe its worker is
// done with.
struct VersionProbe {
    enum class State { kWaiting, kRan, kFailed, kNotStarted, kRefused };

    Json::Value* tool = nullptr;
    std::string name;
    // What the log calls the tool.
    std::string subject;
    std::string exeName;
    Json::Value expression;
    ProcessCredentials owner;
    // Root's own build: the worker judges the program first, and the
    // compiler it launches (empty: none), and the folder it runs in.
    bool judgedForRoot = false;
    std::string launched;
    LaunchRequest request;

    State state = State::kWaiting;
    // Ended at the stage's bound rather than at its own.
    bool cut = false;
    LaunchOutcome outcome;
    // Why it could not run, or why root may not run it.
    std::string failure;
    // What the log calls the program run or refused, when not the tool's.
    std::string ranAs;

    const std::string& shownSubject() const { return ranAs.empty() ? subject : ranAs; }
};

using Clock = std::chrono::steady_clock;

// Probes that run side by side, and how long the stage may take after the
// user ended the monitoring: a probe still running then is ended, and one
// not yet started never starts; their tools get no version.
constexpr std::size_t kProbeWorkers = 4;
constexpr long kVersionStageBoundMs = 15000;

// Version resources exist only in Windows executables: such tools get no
// version here, and the answer is 0.
error::ErrorCode resolveWinExecPropPolicy(Json::Value&, const std::string&, const std::string&)
{
    return codes::kSuccess;
}

error::ErrorCode extractVersionInfo(const std::string& text, const std::string& regex, std::vector<std::string>& matches)
{
    if (!CommandLineTools::extractByRegexp(text, regex, matches, 0)) {
        KS_LOG_DUMP(detail::implLogger(), "Version: Failed to parse process output (dump provided)", text.data(),
                                  text.size(), Poco::Message::PRIO_DEBUG);
        return codes::kOutputParseError;
    }
    return codes::kSuccess;
}

// Enough of a program's output to see why an expression missed it.
std::string firstLineOf(const std::string& output)
{
    constexpr std::size_t kShownBytes = 200;
    std::string line = output.substr(0, std::min(output.find('\n'), kShownBytes));
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// The tool as the log names it: its name and file.
std::string subjectOf(const Json::Value& tool, const std::string& exePath)
{
    const std::string exeName = TDD::textOf(TDD::memberOf(tool, kExeName));
    if (exePath.empty())
        return "'" + exeName + "', whose file is unknown,";
    return "'" + exeName + "' at '" + exePath + "'";
}

// Why none of a tool's processes is known to have run its file: the
// reporter, not root, may not read another user's processes' programs;
// otherwise the process ended before its file could be read.
std::string whyNoProcessRan(const Json::Value& blocks)
{
    const uid_t self = ::geteuid();
    for (const Json::Value& block : blocks) {
        if (!block.isString())
            continue;
        const ProcessCredentials ids = core::EnvBlocksMap::instance().credentials(block.asString());
        if (ids.known && self != 0 && ids.realUid != self)
            return Poco::format("its processes are uid %u's, whose program files this reporter (uid %u) may not "
                                "read",
                                unsigned(ids.realUid), unsigned(self));
    }
    return "its process ended before its file could be read";
}

// The compiler a launcher's process runs: the argument it was given, or the
// name it was called by in the compiler's place (a link such as
// /usr/lib/ccache/gcc); empty for any other program.
std::string launchedCompilerOf(const core::GrabbedProgram& program, const std::string& exeName)
{
    if (!program.launchedCompiler.empty())
        return program.launchedCompiler;
    const auto baseName = [](const std::string& path) { return path.substr(path.rfind('/') + 1); };
    if (!isCompilerLauncher(baseName(program.exePath)))
        return std::string();
    const std::string called = program.argv0.empty() ? exeName : baseName(program.argv0);
    return isCompilerLauncher(called) ? std::string() : called;
}

// A launcher's compiler as the log names it: its file, not the launcher's.
std::string compilerSubject(const std::string& exeName, const std::string& file, const std::string& launcher)
{
    return "'" + exeName + "' at '" + file + "', which '" + launcher + "' would run,";
}

// Of the processes of a found tool, one that ran the very file at exePath:
// of those whose ids admit a probe, the first whose file is held open, else
// the first; else the first at all (its refusal is then told); empty when
// none is known to have run that file. An entry holds one user's processes
// of one name, whose paths may differ, so the entry's path may be another
// process's program than its first one's.
std::string processThatRan(const Json::Value& blocks, const std::string& exePath)
{
    std::string admitted;
    std::string refused;
    if (!blocks.isArray())
        return refused;
    const core::EnvBlocksMap& registry = core::EnvBlocksMap::instance();
    for (const Json::Value& block : blocks) {
        if (!block.isString())
            continue;
        const std::string id = block.asString();
        const core::GrabbedProgram program = registry.program(id);
        if (program.exePath != exePath || !program.identity.known)
            continue;
        if (!whyNotStartedFor(registry.credentials(id)).empty()) {
            if (refused.empty())
                refused = id;
        } else if (program.pin) {
            return id;
        } else if (admitted.empty()) {
            admitted = id;
        }
    }
    return admitted.empty() ? refused : admitted;
}

// Root's own build runs the probe as root: only a program nobody else can
// have planted, by its folders too, and so the compiler a compiler launcher
// runs; in a folder nobody else can have put anything into. Judged by name,
// stat by stat, on the probe's worker. False when refused.
bool judgeForRoot(VersionProbe& probe)
{
    LaunchRequest& request = probe.request;
    const std::string folder = request.workingDirectory;
    std::string refusal = core::utils::whyRootMayNotRun(request.program);
    RootsLaunchedCompiler compiler;
    if (refusal.empty() && !probe.launched.empty()) {
        // The launcher judges the file again on the descriptor it executes,
        // and drops the loader's variables.
        compiler = holdCompilerForRoot(probe.launched, request.environment, folder, request.sameFileAs);
        refusal = compiler.refusal;
        if (!compiler.path.empty())
            probe.ranAs = compilerSubject(probe.exeName, compiler.path, request.program);
        else
            refusal = "the compiler it launches, '" + probe.launched + "', is not found";
    }
    if (!refusal.empty()) {
        probe.state = VersionProbe::State::kRefused;
        probe.failure = refusal;
        return false;
    }
    if (!core::utils::whyFolderNotRootsAlone(folder).empty())
        request.workingDirectory = "/";
    if (compiler.held) {
        // Root's launcher is not run: asked for a version it only runs its
        // compiler, looked up by name again, where a file may have been put
        // since. The held compiler runs instead, called by the path the
        // launcher gives it (a /proc/self/fd name would be its name in the
        // answer).
        request.arguments = {request.arguments.back()};
        request.program = compiler.path;
        request.sameFileAs = FileIdentity();
        request.pinned = compiler.held;
        request.argv0 = compiler.path;
    }
    return true;
}

// On a worker: never throws, and touches nothing but its own probe.
void runProbe(VersionProbe& probe, Clock::time_point deadline)
{
    if (Clock::now() >= deadline) {
        probe.state = VersionProbe::State::kNotStarted;
        return;
    }
    try {
        if (probe.judgedForRoot && !judgeForRoot(probe))
            return;
    } catch (const std::exception& exception) {
        probe.state = VersionProbe::State::kRefused;
        probe.failure = exception.what();
        return;
    }
    const long remaining =
        static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    if (remaining <= 0) {
        probe.state = VersionProbe::State::kNotStarted;
        return;
    }
    const long probeBound = ownBoundMs(kProgramTimeoutMs);
    probe.request.timeoutMs = std::min(probeBound, remaining);
    probe.request.actingFor = &probe.owner;
    try {
        probe.outcome = runProgram(probe.request);
        probe.state = VersionProbe::State::kRan;
        probe.cut = probe.outcome.stopped && probe.request.timeoutMs < probeBound;
        return;
    } catch (const Poco::Exception& exception) {
        probe.failure = exception.displayText();
    } catch (const std::exception& exception) {
        probe.failure = exception.what();
    } catch (...) {
        probe.failure = "unknown exception";
    }
    probe.state = VersionProbe::State::kFailed;
}

// Which probe a free worker runs next. Users are served in turn: the one
// with the fewest probes running, then the one whose probes took the least
// time, so that one user's many slow tools get only the workers and the time
// the other users leave, and a user asking little is always served. Used
// under the lock of the run it is part of.
class ProbeQueue {
public:
    explicit ProbeQueue(const std::vector<VersionProbe>& probes)
    {
        for (std::size_t index = 0; index < probes.size(); ++index)
            _users[probes[index].owner.realUid].waiting.push_back(index);
    }

    // False when no probe is left.
    bool next(std::size_t& index)
    {
        User* chosen = nullptr;
        for (auto& entry : _users) {
            User& user = entry.second;
            if (user.waiting.empty())
                continue;
            if (!chosen || user.running < chosen->running ||
                (user.running == chosen->running && user.spent < chosen->spent))
                chosen = &user;
        }
        if (!chosen)
            return false;
        index = chosen->waiting.front();
        chosen->waiting.pop_front();
        ++chosen->running;
        return true;
    }

    void done(uid_t uid, Clock::duration took)
    {
        User& user = _users[uid];
        --user.running;
        user.spent += took;
    }

private:
    struct User {
        std::deque<std::size_t> waiting;
        std::size_t running = 0;
        Clock::duration spent = Clock::duration::zero();
    };
    std::map<uid_t, User> _users;
};

// The probes and what their workers share. Every worker owns it too: one
// left behind in a call that never returns touches nothing else.
struct ProbeRun {
    explicit ProbeRun(std::vector<VersionProbe> all)
        : probes(std::move(all)), queue(probes), began(probes.size(), false), done(probes.size(), false)
    {
    }

    std::vector<VersionProbe> probes;
    // What follows is the lock's.
    std::mutex mutex;
    std::condition_variable changed;
    ProbeQueue queue;
    // Probes a worker took, and those it is done with: only those are read.
    std::vector<bool> began;
    std::vector<bool> done;
    std::size_t left = probes.size();
    // The stage is over: no probe is taken any more.
    bool over = false;
};

// How far a probe got by the stage's end.
enum class Progress { kWaiting, kRunning, kDone };

void work(const std::shared_ptr<ProbeRun>& run, Clock::time_point deadline)
{
    std::unique_lock<std::mutex> lock(run->mutex);
    std::size_t index = 0;
    while (!run->over && run->queue.next(index)) {
        run->began[index] = true;
        lock.unlock();
        VersionProbe& probe = run->probes[index];
        const Clock::time_point began = Clock::now();
        runProbe(probe, deadline);
        const Clock::duration took = Clock::now() - began;
        lock.lock();
        run->queue.done(probe.owner.realUid, took);
        run->done[index] = true;
        --run->left;
        run->changed.notify_all();
    }
}

// Runs the probes on workers until all are done or the stage's bound, and
// the most a run may take past it, have passed. Answers how far each got.
std::vector<Progress> runProbes(const std::shared_ptr<ProbeRun>& run, Clock::time_point deadline)
{
    std::size_t workers = 0;
    for (; workers < std::min(kProbeWorkers, run->probes.size()); ++workers) {
        try {
            std::thread([run, deadline] { work(run, deadline); }).detach();
        } catch (const std::system_error& error) {
            KS_LOG_WARNING(detail::implLogger(), "Version probes run with fewer workers: %s",
                           std::string(error.what()));
            break;
        }
    }
    // When no worker can be made, this thread runs them all.
    if (workers == 0)
        work(run, deadline);
    const Clock::time_point end = deadline + std::chrono::milliseconds(ownBoundMs(longestOverrunMs()));
    std::unique_lock<std::mutex> lock(run->mutex);
    run->changed.wait_until(lock, end, [&] { return run->left == 0; });
    run->over = true;
    std::vector<Progress> progress;
    for (std::size_t index = 0; index < run->probes.size(); ++index)
        progress.push_back(run->done[index]    ? Progress::kDone
                           : run->began[index] ? Progress::kRunning
                                               : Progress::kWaiting);
    return progress;
}

// Tells, once per user, how many of its tools the stage's bound left without
// a version.
void noticeCutProbes(const std::vector<VersionProbe>& probes, const std::vector<Progress>& progress)
{
    std::map<uid_t, std::pair<std::size_t, std::size_t>> cutOfAll;
    for (std::size_t index = 0; index < probes.size(); ++index) {
        const VersionProbe& probe = probes[index];
        const bool done = progress[index] == Progress::kDone;
        if (done && probe.state == VersionProbe::State::kRefused)
            continue;
        auto& counts = cutOfAll[probe.owner.realUid];
        ++counts.second;
        if (!done || probe.cut || probe.state == VersionProbe::State::kNotStarted)
            ++counts.first;
    }
    for (const auto& entry : cutOfAll)
        if (entry.second.first > 0)
            CutNotices::record(entry.first,
                               "its share of the version stage's " +
                                   core::utils::durationText(std::chrono::milliseconds(kVersionStageBoundMs)),
                               Poco::format("%z of its %z compilers asked got no version", entry.second.first,
                                            entry.second.second));
}

// The probe's output as version attributes of its tool.
error::ErrorCode applyProbe(VersionProbe& probe, Progress progress)
{
    Poco::Logger& log = detail::implLogger();
    const int stageSeconds = static_cast<int>(kVersionStageBoundMs / 1000);
    // Of a probe its worker still has, only what the stage gave it is read.
    if (progress == Progress::kRunning) {
        KS_LOG_WARNING(log, "Version probe of %s cut short: the version stage's %d s had passed", probe.subject,
                       stageSeconds);
        return codes::kSuccess;
    }
    if (progress == Progress::kWaiting || probe.state == VersionProbe::State::kWaiting ||
        probe.state == VersionProbe::State::kNotStarted) {
        KS_LOG_WARNING(log, "Version probe of %s not started: the version stage's %d s had passed", probe.subject,
                       stageSeconds);
        return codes::kSuccess;
    }
    if (probe.state == VersionProbe::State::kRefused) {
        KS_LOG_WARNING(log, "Version probe of %s skipped: %s", probe.shownSubject(), probe.failure);
        return codes::kSuccess;
    }
    if (probe.state == VersionProbe::State::kFailed) {
        KS_LOG_ERROR(log, "Failed to execute tool: '%s'", probe.request.program);
        KS_LOG_ERROR(log, "Version probe of %s could not be run: %s", probe.shownSubject(), probe.failure);
        return codes::kExternalProgLaunchrError;
    }
    if (probe.cut) {
        KS_LOG_WARNING(log, "Version probe of %s cut short: the version stage's %d s had passed",
                       probe.shownSubject(), stageSeconds);
        return codes::kSuccess;
    }

    const std::string& output = probe.outcome.output;
    Json::Value& attributes = (*probe.tool)[kVersionAttributesCollection];
    if (probe.expression.isNull()) {
        std::vector<std::string> lines;
        core::utils::tokenizeStringV2(output, '"', lines, "\n");
        if (lines.empty())
            return codes::kSuccess;
        Json::Value& block = attributes.append(Json::Value(Json::arrayValue));
        for (const std::string& line : lines)
            block.append(line);
        return codes::kSuccess;
    }

    const std::string expression = TDD::textOf(probe.expression);
    std::vector<std::string> matches;
    if (!codes::succeeded(extractVersionInfo(output, expression, matches))) {
        KS_LOG_ERROR(log, "Failed to extract version information; regular expression used: '%s'", expression);
        KS_LOG_DUMP(log, "output (input text for regular expression)", output.data(), output.size(),
                 Poco::Message::PRIO_ERROR);
        KS_LOG_ERROR(log, "Version of %s not found in its output by the expression '%s'", probe.shownSubject(),
                     expression);
        return codes::kSuccess;
    }
    if (matches.empty())
        KS_LOG_WARNING(log, "Version of %s not found: the expression '%s' matched nothing it printed; its first "
                            "line: '%s'",
                       probe.shownSubject(), expression, firstLineOf(output));
    Json::Value& block = attributes.append(Json::Value(Json::arrayValue));
    // Kept as the program printed it; the reports make it safe to show.
    for (std::string& match : matches) {
        core::utils::blankAsciiControls(match);
        block.append(match);
    }
    return codes::kSuccess;
}

// Readies the version probe of a found tool of the output-parse policy, to be
// run for a process that ran that very program; none when the probe is
// skipped (logged).
error::ErrorCode resolveParseOutPolicy(Json::Value& tool, const std::string& name, const std::string& exePath,
                                       const Json::Value& definition, std::vector<VersionProbe>& probes)
{
    Poco::Logger& log = detail::implLogger();
    const Json::Value& options = TDD::memberOf(definition, keys::kVersionParseOutOptions);
    const std::string versionSwitch = TDD::textOf(TDD::memberOf(options, keys::kVersionTextCmdSwitch));

    // The program runs only for a process that ran that very file, with that
    // process's ids: what it does then, the process's user could have done
    // anyway, and no user's program runs with another's ids.
    const std::string subject = subjectOf(tool, exePath);
    const std::string runner = processThatRan(TDD::memberOf(tool, kEnvBlockId), exePath);
    if (runner.empty()) {
        KS_LOG_WARNING(log, "Version probe of %s skipped: %s; it is reported without a version", subject,
                       whyNoProcessRan(TDD::memberOf(tool, kEnvBlockId)));
        return codes::kSuccess;
    }
    std::map<std::string, std::string> environment;
    const error::ErrorCode environmentResult = detail::createEnvironmentBlock(tool, environment, runner);
    if (!codes::succeeded(environmentResult)) {
        KS_LOG_ERROR(log, "Failed to recreate environment block tool; error: %s", codes::errorName(environmentResult));
        KS_LOG_ERROR(log, "Version probe of %s skipped: its environment could not be recreated (%s)", subject,
                     codes::errorName(environmentResult));
        return environmentResult;
    }

    const ProcessCredentials owner = core::EnvBlocksMap::instance().credentials(runner);
    const std::string notForOwner = whyNotStartedFor(owner);
    if (!notForOwner.empty()) {
        KS_LOG_WARNING(log, "Version probe of %s skipped: %s", subject, notForOwner);
        return codes::kSuccess;
    }
    const core::GrabbedProgram program = core::EnvBlocksMap::instance().program(runner);
    const bool rootsOwnBuild = ::geteuid() == 0 && owner.realUid == 0;
    const std::string exeName = TDD::textOf(TDD::memberOf(tool, kExeName));
    const std::string launched = rootsOwnBuild ? launchedCompilerOf(program, exeName) : std::string();
    if (rootsOwnBuild) {
        // Root's build is judged on the probe's worker (judgeForRoot), by
        // name: what it stats is looked at first where a file system that
        // stopped answering holds only an opener.
        std::vector<std::string> places;
        if (!launched.empty())
            places = placesSearchedFor(launched, environment, program.workingDir);
        places.insert(places.end(), {exePath, program.workingDir});
        const std::string unanswered = core::utils::firstPlaceUnanswered(places);
        if (!unanswered.empty()) {
            KS_LOG_WARNING(log, "Version probe of %s skipped: the file system of '%s' did not answer", subject,
                           unanswered);
            return codes::kSuccess;
        }
    }

    if (!program.pin && !program.identity.bornKnown) {
        KS_LOG_WARNING(log,
                       "Version probe of %s skipped: the file is not held open and its file system does not "
                       "tell it from a later file of its number",
                       subject);
        return codes::kSuccess;
    }
    VersionProbe probe;
    probe.tool = &tool;
    probe.name = name;
    probe.subject = subject;
    probe.exeName = exeName;
    probe.expression = TDD::memberOf(options, keys::kVersionRecognitionRegexp);
    probe.owner = owner;
    probe.judgedForRoot = rootsOwnBuild;
    probe.launched = launched;
    probe.request.program = exePath;
    // The switch is one argument as written, even when empty or holding
    // blanks. A launcher is asked as it was run, the compiler named first.
    probe.request.arguments = {versionSwitch};
    if (!program.launchedCompiler.empty())
        probe.request.arguments.insert(probe.request.arguments.begin(), program.launchedCompiler);
    probe.request.environment = std::move(environment);
    probe.request.workingDirectory = program.workingDir;
    probe.request.rootWhenFolderRefused = true;
    probe.request.sameFileAs = program.identity;
    // Executed as the build ran it: the held file, called by its name.
    probe.request.pinned = program.pin;
    probe.request.argv0 = program.argv0;
    probes.push_back(std::move(probe));
    return codes::kSuccess;
}

} // namespace

error::ErrorCode KsLibImpl::resolveToolsVersionsStage()
{
    Poco::Logger& log = detail::implLogger();
    const auto logged = logCaught(log, __PRETTY_FUNCTION__);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ownBoundMs(kVersionStageBoundMs));
    getFinalCompilerToolsCollectionNode();
    const auto reportFailure = [&log](const std::string& name, error::ErrorCode result) {
        if (!codes::succeeded(result)) {
            KS_LOG_ERROR(log, "Failed to discover version information for tool: %s; error: %s", name,
                         codes::errorName(result));
        }
    };

    // The working document is read and written by this thread only: the
    // workers get what they run, and their outcomes are applied in order.
    std::vector<VersionProbe> probes;
    for (Json::Value& roleNode : getFinalToolsCollectionRootNode()) {
        if (!roleNode.isObject())
            continue;
        for (Json::Value& tool : roleNode) {
            guarded(logged, [&] {
                const std::string name = TDD::textOf(TDD::memberOf(tool, kEntryName));
                const std::string exePath = TDD::textOf(TDD::memberOf(tool, kExePath));
                const Json::Value& definition = TDD::memberOf(getTDDExtendedNode(), name.c_str());
                const TDD::VersionResolutionPolicy policy = TDD::decodeVerResolvePolicy(definition);

                error::ErrorCode result = codes::kSuccess;
                if (policy == TDD::kOutputParsePropertyPolicy) {
                    result = resolveParseOutPolicy(tool, name, exePath, definition, probes);
                } else if (policy == TDD::kWinExePropertyPolicy) {
                    result = resolveWinExecPropPolicy(tool, name, exePath);
                } else if (policy == TDD::kInvalidPolicy) {
                    KS_LOG_WARNING(log, "Unsupported policy: %d", static_cast<int>(policy));
                    result = codes::kFailue;
                }
                reportFailure(name, result);
            });
        }
    }

    const auto run = std::make_shared<ProbeRun>(std::move(probes));
    const std::vector<Progress> progress = runProbes(run, deadline);
    noticeCutProbes(run->probes, progress);
    for (std::size_t index = 0; index < run->probes.size(); ++index) {
        VersionProbe& probe = run->probes[index];
        guarded(logged, [&] { reportFailure(probe.name, applyProbe(probe, progress[index])); });
    }
    return codes::kSuccess;
}

namespace detail {

error::ErrorCode createEnvironmentBlock(const Json::Value& tool, std::map<std::string, std::string>& environment,
                                        const std::string& blockId)
{
    Poco::Logger& log = detail::implLogger();
    if (tool.isNull()) {
        KS_LOG_ERROR(log, "Reference to null tool passed");
        return codes::kFailue;
    }

    const Json::Value& blocks = TDD::memberOf(tool, kEnvBlockId);
    if (!blocks.isArray() || blocks.empty()) {
        KS_LOG_ERROR(log,
                     "Environment blocks array is empty or missing for this tool; there are no environment "
                     "variables for tool (%s)",
                     TDD::textOf(TDD::memberOf(tool, kExeName)));
        return codes::kFailue;
    }

    const Json::Value& first = blocks[0];
    std::string id = blockId;
    if (id.empty() && (first.isNull() || first.isArray() || first.isObject()))
        KS_LOG_ERROR(log, "No environment blocks in array for tool '%s'", TDD::textOf(TDD::memberOf(tool, kExeName)));
    else if (id.empty())
        id = TDD::textOf(first);

    core::EnvBlocksMap::BlockPtr block;
    if (!core::EnvBlocksMap::instance().get(id, block)) {
        KS_LOG_ERROR(log, "Version: Failed to obtain environment block data from map; block id: %s", id);
        return codes::kFailue;
    }
    environment.insert(block->begin(), block->end());
    return codes::kSuccess;
}

} // namespace detail

} // namespace kestrin
} // namespace tarvo
