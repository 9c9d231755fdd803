// Serialising the grabbed processes into the working document, matching them
// with the tool definitions, and sorting the matched ones by role.
#include "KsLibImpl.h"

#include "CompilerLaunchers.h"
#include "EnvBlocksMap.h"
#include "ExceptionLogger.h"
#include "KsLibImplInternals.h"
#include "LinkTimeOptimiserRuns.h"
#include "ProcessInformation.h"
#include "ProcessMonitorReactor.h"
#include "ToolDefinitionsParsing.h"
#include "ToolTraitsClass.h"
#include "WorkingDocumentKeys.h"

#include <Poco/Format.h>

#include <cstdint>

namespace tarvo {
namespace kestrin {

using namespace constants;
namespace codes = core::error;

namespace {

// Process-wide and never reset, so identifiers and derived entry names stay
// unique across processing runs and initialisations.
std::int64_t gEnvBlockCounter = 0;
std::int64_t gDerivedEntryCounter = 0;

Json::Value serializeToolProcessInfo(const ToolProcessInformation& process)
{
    const std::string id = std::to_string(gEnvBlockCounter++);
    core::EnvBlocksMap::BlockPtr block = process.environment;
    if (!block)
        block = std::make_shared<core::EnvBlocksMap::Block>();
    core::EnvBlocksMap::instance().insert(id, block);

    // The keys are literals: members named by them need no copy of the
    // name, which saves five allocations per grabbed process.
    Json::Value entry(Json::objectValue);
    entry[Json::StaticString(kExeName)] = process.exeName;
    entry[Json::StaticString(kExePath)] = process.exePath;
    entry[Json::StaticString(kCurDir)] = process.workingDir;
    entry[Json::StaticString(kCmdLineExpanded)] = process.cmdLine;
    entry[Json::StaticString(kEnvBlockId)] = id;
    return entry;
}

ToolProcessInformation deserializeToolProcessInfo(const Json::Value& entry)
{
    core::EnvBlocksMap::BlockPtr block;
    if (!core::EnvBlocksMap::instance().get(entry[kEnvBlockId].asString(), block))
        block = std::make_shared<core::EnvBlocksMap::Block>();
    return ToolProcessInformation(entry[kExeName].asString(), entry[kCmdLineExpanded].asString(),
                                  entry[kCurDir].asString(), entry[kExePath].asString(), block, true);
}

bool isCompilerRun(const ToolTraitsCollection& collection, const ToolProcessInformation& process)
{
    ToolTraitsCollection::iterator found;
    return collection.getTraits(process, found) && (*found)->role == TDD::kCompiler;
}

// Whose process a record is; processes of unknown ids are one user.
std::string userOf(const std::string& blockId)
{
    const uid_t* uid = core::EnvBlocksMap::instance().realUid(blockId);
    return uid ? std::to_string(*uid) : std::string("?");
}

} // namespace

error::ErrorCode KsLibImpl::serializeGrabbedProcesses()
{
    return guarded(logCaught(detail::implLogger(), __PRETTY_FUNCTION__, core::error::kExceptionCaught), [&] {
        getGrabbedProcessesCollectionNode() = Json::Value(Json::arrayValue);
        if (!_reactor || _reactor->grabbedCollection().empty())
            return codes::kSuccess;
        Json::Value& grabbed = getGrabbedProcessesCollectionNode();
        const auto collection = traitsCollection();
        LinkTimeOptimiserRuns optimiserRuns;
        for (const auto& process : _reactor->grabbedCollection()) {
            ToolProcessInformation info(process->name, process->cmdLine, process->workingDir, process->exePath,
                                        process->environment, true);
            info.setExeName(process->name);
            // What the optimiser runs belongs to the link that started it:
            // its make is no build's tool, its switches and files are the
            // link's internals. Only where the parents could not be told does
            // a compiler given its switch count as one of its runs: a file of
            // that name, globbed into the build's own link, drops nothing.
            const LinkTimeOptimiserRuns::Origin origin = optimiserRuns.originOf(*process);
            if (origin == LinkTimeOptimiserRuns::Origin::kLinkRun ||
                (origin == LinkTimeOptimiserRuns::Origin::kUntold && process->optimiserSwitch && collection &&
                 isCompilerRun(*collection, info)))
                continue;
            // A launcher's process is the run of the compiler it names; a
            // process whose read was given up names none.
            LaunchedCompiler launched;
            ToolTraitsCollection::iterator found;
            if (collection && !process->readCut && findLaunchedCompiler(*collection, info, found, launched))
                info = launched.view;
            Json::Value entry = serializeToolProcessInfo(info);
            if (process->readCut)
                entry[Json::StaticString(kReadCut)] = true;
            // The process may be gone by the time a program is run for it.
            const std::string id = entry[kEnvBlockId].asString();
            core::EnvBlocksMap::instance().insertCredentials(id, process->credentials);
            core::EnvBlocksMap::instance().insertProgram(
                id, core::GrabbedProgram{process->exePath, process->workingDir, process->exeIdentity,
                                         process->exePin, process->argv0, launched.compiler});
            grabbed.append(std::move(entry));
        }
        return codes::kSuccess;
    });
}

std::pair<std::string, TDD::ToolRoles> KsLibImpl::matchProcessInfoWithDefinitions(const Json::Value& entry)
{
    const ToolProcessInformation process = deserializeToolProcessInfo(entry);
    auto collection = traitsCollection();
    ToolTraitsCollection::iterator found;
    if (!collection || !collection->getTraits(process, found))
        return {std::string(), TDD::kNoRole};

    const std::string definition = (*found)->name;
    const TDD::ToolRoles role = (*found)->role;
    // One user's program never answers for another's: the processes of one
    // name are one entry only for one user.
    const std::string tool = entry[kExeName].asString() + '\n' + userOf(entry[kEnvBlockId].asString());

    auto byTool = _entryNamesByTool.find(definition);
    if (byTool == _entryNamesByTool.end()) {
        _entryNamesByTool[definition][tool] = definition;
        return {definition, role};
    }
    auto byExe = byTool->second.find(tool);
    if (byExe != byTool->second.end())
        return {byExe->second, role};

    // A further executable, or another user's, of one definition becomes a
    // tool of its own, with its own copy of the definition, under the same
    // caption.
    const std::string derived = definition + " " + std::to_string(gDerivedEntryCounter++);
    Json::Value& extended = getTDDExtendedNode();
    const Json::Value copy = extended.isObject() ? extended[definition] : Json::Value();
    extended[derived] = copy;
    byTool->second[tool] = derived;
    _entryAliases[derived] = definition;
    return {derived, role};
}

void KsLibImpl::matchGrabbedProcessesWithToolsDefinitions()
{
    Poco::Logger& log = detail::implLogger();
    getMatchedProcessesNode() = Json::Value(Json::arrayValue);
    getUnmatchedProcessesNode() = Json::Value(Json::arrayValue);
    Json::Value& matched = getMatchedProcessesNode();
    Json::Value& unmatched = getUnmatchedProcessesNode();
    // An entry that cannot be matched is logged and left out.
    const auto raised = [&log](std::exception* caught) {
        if (caught)
            KS_LOG_ERROR(log, "Failed to match grabbed process entry: %s", std::string(caught->what()));
        else
            KS_LOG_ERROR(log, "Failed to match grabbed process entry.");
    };

    // The grabbed section is dropped after this stage: its entries move on.
    for (Json::Value& entry : getGrabbedProcessesCollectionNode()) {
        guarded(raised, [&] {
            // A process whose read was given up showed its name and no line,
            // folder or environment: taken for a tool, it would be a block of
            // its own with none of the tool's options, beside the real one.
            // It is listed as seen, with what was read of it.
            Json::Value cut;
            if (entry.removeMember(kReadCut, &cut)) {
                unmatched.append(std::move(entry));
                return;
            }
            const auto match = matchProcessInfoWithDefinitions(entry);
            if (match.first.empty()) {
                unmatched.append(std::move(entry));
                return;
            }
            entry[Json::StaticString(kEntryName)] = match.first;
            entry[Json::StaticString(kToolRole)] = TDD::encodeToolRole(match.second);
            matched.append(std::move(entry));
        });
    }
}

void KsLibImpl::categorizeMatchedProcessesByRoles()
{
    Json::Value* roleNodes[] = {&getCompilersToolsCollectionNode(), &getLinkersToolsCollectiOnNode(),
                                &getVCSToolsCollectionNode(),       &getCIToolsCollectionNode(),
                                &getBASToolsCollectionNode(),       &getIDEToolsCollectionNode()};
    for (Json::Value* node : roleNodes)
        *node = Json::Value(Json::arrayValue);

    // As is the matched section after this one.
    Json::Value& matched = getMatchedProcessesNode();
    for (auto mti = matched.begin(); mti != matched.end(); ++mti) {
        KS_ASSERT((*mti).isMember(constants::CddToolDefRole));
        const TDD::ToolRoles role = TDD::decodeToolRole((*mti)[kToolRole].asString());
        if (isValidRole(role))
            roleNodes[role - TDD::kCompiler]->append(std::move(*mti));
    }
}

} // namespace kestrin
} // namespace tarvo
