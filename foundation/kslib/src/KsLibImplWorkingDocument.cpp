// The working document's accessors, contract checks and section removal, and
// the extended tool-definition collection built from "CDD".
#include "KsLibImpl.h"

#include "ExceptionLogger.h"
#include "KsLibImplInternals.h"
#include "ToolDefinitionKeys.h"
#include "WorkingDocumentKeys.h"

#include <initializer_list>
#include <stdexcept>

namespace tarvo {
namespace kestrin {

using namespace constants;

namespace {

// Walks the path from the working document's root and returns a reference to the last node,
// creating any missing levels along the way. The non-const operator[] turns a null node into an
// object, so on an empty document the path {kTddSection, TDD::keys::kTools} creates the TDD object
// and leaves its tools member null.
Json::Value& creatingPath(Json::Value& root, std::initializer_list<const char*> path)
{
    Json::Value* node = &root;
    for (const char* key : path) {
        // JsonCpp would abort the walk with its own exception; say where.
        if (!node->isNull() && !node->isObject())
            throw std::logic_error(std::string("working json: the node above \"") + key + "\" is not an object");
        // Taking the member's address keeps the walk on the stored node, so the caller can assign
        // through the returned reference.
        node = &(*node)[key];
    }
    return *node;
}

// Read-only twin of creatingPath that never adds members. A missing key, or a level that is not an
// object, yields the shared null value instead of throwing.
const Json::Value& readingPath(const Json::Value& root, std::initializer_list<const char*> path)
{
    const Json::Value* node = &root;
    for (const char* key : path) {
        // The const operator[] is only applied to objects, so arrays or scalars part-way down end
        // the walk with null.
        if (!node->isObject())
            return Json::Value::nullSingleton();
        node = &(*node)[key];
    }
    return *node;
}

} // namespace

// Most nodes are only ever written through: they have the creating form alone.
#define KS_CREATING_NODE(accessor, ...)                                                                \
    Json::Value& KsLibImpl::accessor() { return creatingPath(_workingJson, {__VA_ARGS__}); }
// Defines both overloads of the accessor, so const methods can look a node up without creating it.
#define KS_WORKING_NODE(accessor, ...)                                                                 \
    KS_CREATING_NODE(accessor, __VA_ARGS__)                                                            \
    const Json::Value& KsLibImpl::accessor() const { return readingPath(_workingJson, {__VA_ARGS__}); }

// Only the accessors built with KS_WORKING_NODE have const overloads; const callers such as the
// const toolDefsBegin() rely on them.
KS_WORKING_NODE(getTDDNode, kTddSection)
KS_WORKING_NODE(getToolsDefinitionsCollection, kTddSection, TDD::keys::kTools)
KS_CREATING_NODE(getConfigurationNode, kTddSection, TDD::keys::kConfiguration)
KS_CREATING_NODE(getTDDExtendedNode, kTddExtendedSection)
KS_CREATING_NODE(getGrabbedProcessesCollectionNode, kGrabbedProcessesSection)
KS_CREATING_NODE(getMatchedProcessesNode, kMatchedProcessesSection)
KS_CREATING_NODE(getUnmatchedProcessesNode, kUnmatchedProcessesSection)
KS_CREATING_NODE(getUnMatchedProcessesGroupNode, kUnmatchedToolsSection)
KS_WORKING_NODE(getCompilersToolsCollectionNode, kMatchedToolsSection, kRoleCompiler)
KS_CREATING_NODE(getLinkersToolsCollectiOnNode, kMatchedToolsSection, kRoleLinker)
KS_CREATING_NODE(getVCSToolsCollectionNode, kMatchedToolsSection, kRoleVcs)
KS_CREATING_NODE(getCIToolsCollectionNode, kMatchedToolsSection, kRoleCi)
KS_CREATING_NODE(getBASToolsCollectionNode, kMatchedToolsSection, kRoleBas)
KS_CREATING_NODE(getIDEToolsCollectionNode, kMatchedToolsSection, kRoleIde)
KS_CREATING_NODE(getGroupedToolsCollectionRootNode, kGroupedToolsSection)
KS_CREATING_NODE(getCompilersToolsGroupsCollectionNode, kGroupedToolsSection, kRoleCompiler)
KS_WORKING_NODE(getCIToolsGroupsCollectionNode, kGroupedToolsSection, kRoleCi)
KS_CREATING_NODE(getFinalToolsCollectionRootNode, kFoundToolsSection)
KS_WORKING_NODE(getFinalCompilerToolsCollectionNode, kFoundToolsSection, kRoleCompiler)
KS_CREATING_NODE(getFinalIdeToolsCollectionNode, kFoundToolsSection, kRoleIde)

#undef KS_WORKING_NODE
#undef KS_CREATING_NODE

Json::Value& KsLibImpl::getMatchedToolsSectionRole(const char* role)
{
    // The role is any key the caller passes; there is no check that it names a known role.
    return creatingPath(_workingJson, {kMatchedToolsSection, role});
}

Json::Value& KsLibImpl::getGroupedToolsSectionRole(const char* role)
{
    return creatingPath(_workingJson, {kGroupedToolsSection, role});
}

// Goes through the creating accessor, so iterating the tools on a document without them adds the
// TDD and tools nodes. Each call walks the path again.
Json::Value::iterator KsLibImpl::toolDefsBegin()
{
    return getToolsDefinitionsCollection().begin();
}

Json::Value::iterator KsLibImpl::toolDefsEnd()
{
    return getToolsDefinitionsCollection().end();
}

Json::Value::const_iterator KsLibImpl::toolDefsBegin() const
{
    return getToolsDefinitionsCollection().begin();
}

Json::Value::const_iterator KsLibImpl::toolDefsEnd() const
{
    return getToolsDefinitionsCollection().end();
}

bool KsLibImpl::isConfigurationNodeExists() const
{
    // Picks the const overload, so this query never adds a TDD node.
    const Json::Value& tdd = getTDDNode();
    // Checks only that the key is present; a configuration member whose value is null still
    // counts.
    return tdd.isObject() && tdd.isMember(TDD::keys::kConfiguration);
}

// Checks the two levels separately so the message tells whether TDD itself or only its tools
// member is missing. The type of the tools value is not checked.
void KsLibImpl::ensureTDDNodeExistsInWorkingJson() const
{
    if (!_workingJson.isObject() || !_workingJson.isMember(kTddSection))
        throw std::logic_error("ensureTDDNodeExistsInWorkingJson() failed: working json does not contain TDD");
    const Json::Value& tdd = getTDDNode();
    if (!tdd.isObject() || !tdd.isMember(TDD::keys::kTools))
        throw std::logic_error(
            "ensureTDDNodeExistsInWorkingJson() failed: working json does not contain tools definitions");
}

void KsLibImpl::ensureConfigurationExistsInWorkingJson() const
{
    // Tested before isConfigurationNodeExists so a missing TDD gets its own message.
    if (!_workingJson.isObject() || !_workingJson.isMember(kTddSection))
        throw std::logic_error("ensureConfigurationExistsInWorkingJson() failed: working json does not contain TDD");
    if (!isConfigurationNodeExists())
        throw std::logic_error(
            "ensureConfigurationExistsInWorkingJson() failed: working json does not contain Configuration node");
}

bool KsLibImpl::isValidRole(const TDD::ToolRoles& role)
{
    // Accepts the closed range of enum values from kCompiler to kIntegratedDevelopmentEnvironment,
    // so a value cast from an out-of-range integer is rejected.
    return role >= TDD::kCompiler && role <= TDD::kIntegratedDevelopmentEnvironment;
}

void KsLibImpl::stripWorkingJsonSection(const std::string& name)
{
    const char* const function = "void tarvo::kestrin::KsLibImpl::stripWorkingJsonSection(const string&)";
    // The removal runs through guarded, with logCaught given the implementation logger and the
    // function name above.
    guarded(logCaught(detail::implLogger(), function), [&] {
        // A non-object document or an absent section leaves the document unchanged.
        if (_workingJson.isObject() && _workingJson.isMember(name))
            _workingJson.removeMember(name);
    });
}

void KsLibImpl::stripGrabbedProcessesSection()
{
    stripWorkingJsonSection(kGrabbedProcessesSection);
}

void KsLibImpl::stripMatchedProcessesSection()
{
    stripWorkingJsonSection(kMatchedProcessesSection);
}

void KsLibImpl::stripUnmtchedProcessesSection()
{
    stripWorkingJsonSection(kUnmatchedProcessesSection);
}

void KsLibImpl::stripMatchedToolsSection()
{
    stripWorkingJsonSection(kMatchedToolsSection);
}

// Rebuilds the extended section from scratch as an object that maps each tool's name to its full
// definition. For tools named "gcc" and "clang" the result is {"gcc": {...}, "clang": {...}}.
void KsLibImpl::createTDDExtendedCollection()
{
    Json::Value extended(Json::objectValue);
    for (auto tool = toolDefsBegin(); tool != toolDefsEnd(); ++tool) {
        const Json::Value& definition = *tool;
        // When two definitions share a name, the later one overwrites the earlier.
        extended[definition[TDD::keys::kToolName].asString()] = definition;
    }
    // The result is built in a local and assigned at the end, so it replaces the whole previous
    // extended node rather than merging into it.
    getTDDExtendedNode() = extended;
}

} // namespace kestrin
} // namespace tarvo
