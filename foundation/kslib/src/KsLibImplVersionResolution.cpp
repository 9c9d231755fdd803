// Finding the versions of the found tools: a tool whose definition asks for it
// is run once more, by the path it ran from and with the environment it had in
// the build, with its version switch; its output, or the part of it that the
// definition's expression picks, becomes a version attribute array.
#include "KsLibImpl.h"

#include "CommandLineTools.h"
#include "EnvBlocksMap.h"
#include "ExceptionLogger.h"
#include "ExecutableTrust.h"
#include "KsLibImplInternals.h"
#include "KsUtils.h"
#include "TDD.h"
#include "WorkingDocumentKeys.h"

#include <Poco/Format.h>

#include <unistd.h>

namespace tarvo {
namespace kestrin {

using namespace constants;
namespace codes = core::error;

namespace {

constexpr const char* kVersionParseOutOptions = "versionParseOutOptions";
constexpr const char* kVersionTextCmdSwitch = "versionTextCmdSwitch";
constexpr const char* kVersionRecognitionRegexp = "versionRecognitionRegexp";
// Variables that would let the build's environment load code of its own
// into a probe that root starts.
constexpr const char* kLoaderVariables[] = {"LD_PRELOAD", "LD_AUDIT", "LD_LIBRARY_PATH"};

// Version resources exist only in Windows executables: such tools get no
// version here, and the answer is 0.
error::ErrorCode resolveWinExecPropPolicy(Json::Value&, const std::string&, const std::string&)
{
    return codes::kSuccess;
}

error::ErrorCode extractVersionInfo(const std::string& text, const std::string& regex, std::vector<std::string>& matches)
{
    if (!CommandLineTools::extractByRegexp(text, regex, matches, 0)) {
        detail::implLogger().dump("Version: Failed to parse process output (dump provided)", text.data(),
                                  text.size(), Poco::Message::PRIO_DEBUG);
        return codes::kOutputParseError;
    }
    return codes::kSuccess;
}

} // namespace

error::ErrorCode KsLibImpl::resolveToolsVersionsStage()
{
    Poco::Logger& log = detail::implLogger();
    const auto logged = logCaught(log, __PRETTY_FUNCTION__);
    getFinalCompilerToolsCollectionNode();

    for (Json::Value& roleNode : getFinalToolsCollectionRootNode()) {
        if (!roleNode.isObject())
            continue;
        for (Json::Value& tool : roleNode) {
            guarded(logged, [&] {
                const std::string name = TDD::textOf(TDD::memberOf(tool, kEntryName));
                const std::string exePath = TDD::textOf(TDD::memberOf(tool, kExePath));
                const TDD::VersionResolutionPolicy policy =
                    TDD::decodeVerResolvePolicy(TDD::memberOf(getTDDExtendedNode(), name.c_str()));

                error::ErrorCode result = codes::kSuccess;
                if (policy == TDD::kOutputParsePropertyPolicy) {
                    result = resolveParseOutPolicy(tool, name, exePath);
                } else if (policy == TDD::kWinExePropertyPolicy) {
                    result = resolveWinExecPropPolicy(tool, name, exePath);
                } else if (policy == TDD::kInvalidPolicy) {
                    KS_LOG_WARNING(log, "Unsupported policy: %d", static_cast<int>(policy));
                    result = codes::kFailue;
                }
                if (!codes::succeeded(result)) {
                    KS_LOG_ERROR(log, "Failed to discover version information for tool: %s; error: %s", name,
                                 codes::errorName(result));
                }
            });
        }
    }
    return codes::kSuccess;
}

error::ErrorCode KsLibImpl::resolveParseOutPolicy(Json::Value& tool, const std::string& name,
                                                  const std::string& exePath)
{
    Poco::Logger& log = detail::implLogger();
    const Json::Value& options = TDD::memberOf(TDD::memberOf(getTDDExtendedNode(), name.c_str()), kVersionParseOutOptions);
    const std::string versionSwitch = TDD::textOf(TDD::memberOf(options, kVersionTextCmdSwitch));
    const Json::Value& expressionNode = TDD::memberOf(options, kVersionRecognitionRegexp);

    std::map<std::string, std::string> environment;
    const error::ErrorCode environmentResult = createEnvironmentBlock(tool, environment);
    if (!codes::succeeded(environmentResult)) {
        KS_LOG_ERROR(log, "Failed to recreate environment block tool; error: %s", codes::errorName(environmentResult));
        return environmentResult;
    }

    // The probe runs for the process whose environment it takes, with that
    // process's ids: what its program does then, the process's user could
    // have done anyway.
    const ProcessCredentials owner =
        core::EnvBlocksMap::instance().credentials(TDD::textOf(TDD::memberOf(tool, kEnvBlockId)[0]));
    const std::string notForOwner = whyNotStartedFor(owner);
    if (!notForOwner.empty()) {
        KS_LOG_WARNING(log, "Version probe of '%s' skipped: %s", exePath, notForOwner);
        return codes::kSuccess;
    }
    if (::geteuid() == 0) {
        // Root's own build runs the probe as root: only a program nobody
        // else can have planted.
        const std::string refusal = owner.realUid == 0 ? core::utils::whyRootMayNotRun(exePath) : std::string();
        if (!refusal.empty()) {
            KS_LOG_WARNING(log, "Version probe of '%s' skipped: %s", exePath, refusal);
            return codes::kSuccess;
        }
        for (const char* variable : kLoaderVariables)
            environment.erase(variable);
    }

    // The switch is one argument as written, even when empty or holding blanks.
    std::string output;
    if (!core::utils::executeTool(exePath, {versionSwitch}, environment, output, ProcessWaitTimer::kTimeoutMs,
                                  &owner)) {
        KS_LOG_ERROR(log, "Failed to execute tool: '%s'", exePath);
        return codes::kExternalProgLaunchrError;
    }

    Json::Value& attributes = tool[kVersionAttributesCollection];
    if (expressionNode.isNull()) {
        std::vector<std::string> lines;
        core::utils::tokenizeStringV2(output, '"', lines, "\n");
        if (lines.empty())
            return codes::kSuccess;
        Json::Value& probe = attributes.append(Json::Value(Json::arrayValue));
        for (const std::string& line : lines)
            probe.append(line);
        return codes::kSuccess;
    }

    const std::string expression = TDD::textOf(expressionNode);
    std::vector<std::string> matches;
    if (!codes::succeeded(extractVersionInfo(output, expression, matches))) {
        KS_LOG_ERROR(log, "Failed to extract version information; regular expression used: '%s'", expression);
        log.dump("output (input text for regular expression)", output.data(), output.size(),
                 Poco::Message::PRIO_ERROR);
        return codes::kSuccess;
    }
    Json::Value& probe = attributes.append(Json::Value(Json::arrayValue));
    for (std::string& match : matches) {
        core::utils::filterOutCtrlChars(match, ' ');
        probe.append(match);
    }
    return codes::kSuccess;
}

error::ErrorCode KsLibImpl::createEnvironmentBlock(const Json::Value& tool,
                                                   std::map<std::string, std::string>& environment)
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
    std::string id;
    if (first.isNull() || first.isArray() || first.isObject()) {
        KS_LOG_ERROR(log, "No environment blocks in array for tool '%s'", TDD::textOf(TDD::memberOf(tool, kExeName)));
    } else {
        id = TDD::textOf(first);
    }

    core::EnvBlocksMap::BlockPtr block;
    if (!core::EnvBlocksMap::instance().get(id, block)) {
        KS_LOG_ERROR(log, "Version: Failed to obtain environment block data from map; block id: %s", id);
        return codes::kFailue;
    }
    environment.insert(block->begin(), block->end());
    return codes::kSuccess;
}

} // namespace kestrin
} // namespace tarvo
