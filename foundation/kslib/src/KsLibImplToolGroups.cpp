// Folding matched and unmatched processes into groups of like processes, and
// building "Found Tools", one entry per tool, from the groups.
#include "KsLibImpl.h"

#include "ExceptionLogger.h"
#include "JsonGrouping.h"
#include "KsLibImplInternals.h"
#include "WorkingDocumentKeys.h"

#include <set>

namespace tarvo {
namespace kestrin {

using namespace constants;
namespace codes = core::error;

namespace {

// Groups the collection by the given keys into out, renaming members as the map says. An exception
// from the grouping is logged and becomes a false answer, so callers see a single failure path.
bool collapseJsonCollection(const Json::Value& collection, const std::vector<std::string>& keys,
                            const std::map<std::string, std::string>& renames, Json::Value& out)
{
    return guarded(logCaught(detail::implLogger(), __PRETTY_FUNCTION__, false), [&] {
        return JsonGroupBuilder::groupCollectionBy(collection, keys, out, renames, true);
    });
}

// Both command-line members end up under kCmdLinesCollection. makeMatchedToolsGroups passes this
// map for every role, the compiler role included.
std::map<std::string, std::string> createNamesMapForNonCompiler()
{
    return {{kCmdLineExpanded, kCmdLinesCollection}, {kCmdLine, kCmdLinesCollection}};
}

// The keys that make processes of one role a group, in the order of the roles.
struct RoleGrouping {
    const char* role;
    std::vector<std::string> keys;
};

const std::vector<RoleGrouping>& roleGroupings()
{
    // The non-compiler roles share this key list without kCurDir, so processes of one program that
    // differ only by working directory fall into one group for them.
    static const std::vector<std::string> kNonCompilerKeys = {kExePath, kExeName, kToolRole, kEntryName};
    // A compiler group is also split by working directory.
    static const std::vector<RoleGrouping> kGroupings = {
        {kRoleCompiler, {kExeName, kExePath, kToolRole, kEntryName, kCurDir}},
        {kRoleLinker, kNonCompilerKeys},
        {kRoleVcs, kNonCompilerKeys},
        {kRoleCi, kNonCompilerKeys},
        {kRoleBas, kNonCompilerKeys},
        {kRoleIde, kNonCompilerKeys}};
    return kGroupings;
}

} // namespace

error::ErrorCode KsLibImpl::makeMatchedToolsGroups()
{
    return guarded(logCaught(detail::implLogger(), __PRETTY_FUNCTION__, core::error::kExceptionCaught), [&] {
        bool grouped = true;
        for (const RoleGrouping& grouping : roleGroupings()) {
            // Every role's grouped section is reset to an empty array, even after an earlier role
            // failed. A failure therefore leaves the later roles empty rather than holding groups
            // from a previous run.
            getGroupedToolsSectionRole(grouping.role) = Json::Value(Json::arrayValue);
            // The first role whose grouping fails stops grouping for all roles after it, and the
            // stage then answers kFailue.
            if (!grouped)
                continue;
            const Json::Value& matched = getMatchedToolsSectionRole(grouping.role);
            grouped = collapseJsonCollection(matched, grouping.keys, createNamesMapForNonCompiler(),
                                             getGroupedToolsSectionRole(grouping.role));
        }
        return grouped ? codes::kSuccess : codes::kFailue;
    });
}

error::ErrorCode KsLibImpl::makeUnMatchedToolsGroups()
{
    // Reset before grouping, for the same reason as the matched groups.
    getUnMatchedProcessesGroupNode() = Json::Value(Json::arrayValue);
    // Unmatched processes are grouped by executable name and path only, with no renames.
    const bool grouped = collapseJsonCollection(getUnmatchedProcessesNode(), {kExeName, kExePath}, {},
                                                getUnMatchedProcessesGroupNode());
    return grouped ? codes::kSuccess : codes::kFailue;
}

error::ErrorCode KsLibImpl::createActualBuildToolsCollectionStage()
{
    const Json::Value& grouped = getGroupedToolsCollectionRootNode();
    Json::Value& found = getFinalToolsCollectionRootNode();
    for (auto roleGroups = grouped.begin(); roleGroups != grouped.end(); ++roleGroups) {
        // The group key is decoded and then encoded again, so the role name in "Found Tools" is
        // the encoded form. roleNode is reset so a rerun starts from an empty object.
        const TDD::ToolRoles role = TDD::decodeToolRole(roleGroups.name());
        Json::Value& roleNode = found[TDD::encodeToolRole(role)];
        roleNode = Json::Value(Json::objectValue);

        for (const Json::Value& group : *roleGroups) {
            const std::string entryName = group[kEntryName].asString();
            // Groups that share an entry name (one tool in several working
            // directories) merge into one entry.
            Json::Value& entry = roleNode[entryName];
            entry[kExePath] = group[kExePath];
            entry[kExeName] = group[kExeName];
            entry[kEntryName] = group[kEntryName];
            entry[kReportToolNameCaption] = resolveTddEntryNameByAlias(entryName);
            // Block ids of merged groups accumulate. Two groups of one entry with ids [a] and [b]
            // leave [a, b], and an id present in both groups appears twice.
            Json::Value& blocks = entry[kEnvBlockId];
            if (!blocks.isArray())
                blocks = Json::Value(Json::arrayValue);
            for (const std::string& id : detail::jsonArrayToPlainVector(group[kEnvBlockId]))
                blocks.append(id);
            // Compiler entries get empty arrays that later stages fill: versions, options and
            // libraries. A second merged group resets them, which loses nothing because this stage
            // runs before those stages.
            if (role == TDD::kCompiler) {
                entry[kToolsOptionsCollections] = Json::Value(Json::arrayValue);
                entry[kVersionAttributesCollection] = Json::Value(Json::arrayValue);
                entry[kDiscoveredLibs] = Json::Value(Json::arrayValue);
            }
        }
    }
    return codes::kSuccess;
}

error::ErrorCode KsLibImpl::collectGroupedInfo()
{
    // The std::set both merges and deduplicates. Groups of entry "x" with options {-g, -O2} and
    // {-g, -Wall} give "-O2", "-Wall", "-g", in byte order.
    std::map<std::string, std::set<std::string>> optionsByEntry;
    for (const Json::Value& group : getCompilersToolsGroupsCollectionNode()) {
        std::set<std::string>& options = optionsByEntry[group[kEntryName].asString()];
        for (const std::string& option : detail::jsonArrayToPlainVector(group[kToolOptionsCollection]))
            options.insert(option);
    }

    for (const auto& entryOptions : optionsByEntry) {
        // Entries without options keep the empty array set when the final node was created.
        if (entryOptions.second.empty())
            continue;
        // operator[] creates the entry if the final compiler node has no member of that name.
        Json::Value& collected = getFinalCompilerToolsCollectionNode()[entryOptions.first][kToolsOptionsCollections];
        for (const std::string& option : entryOptions.second)
            collected.append(option);
    }
    return codes::kSuccess;
}

std::shared_ptr<TTraits> KsLibImpl::traitsOfCompilerGroup(const std::string& name)
{
    std::shared_ptr<TTraits> traits = getTraitsByToolName(resolveTddEntryNameByAlias(name));
    // A null pointer is still returned, so each caller must skip the group itself.
    if (!traits) {
        KS_LOG_WARNING(detail::implLogger(), "Tool traits object not found for: %s; skipping processing this group",
                       name);
    }
    return traits;
}

} // namespace kestrin
} // namespace tarvo
