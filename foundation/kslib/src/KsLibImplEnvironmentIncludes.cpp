// Include directories that compilers take from their environment: the
// variables each definition names are read from the environments the group's
// processes had in the build, and their directories follow those of the
// command line.
#include "KsLibImpl.h"

#include "EnvBlocksMap.h"
#include "KsLibImplInternals.h"
#include "KsUtils.h"
#include "TDD.h"
#include "ToolTraitsClass.h"
#include "WorkingDocumentKeys.h"

namespace tarvo {
namespace kestrin {

using namespace constants;

namespace {

bool extractEnvVarValuesFromToolGroup(const Json::Value& group, const std::set<std::string>& variableNames,
                                      std::map<std::string, std::string>& values)
{
    if (!group.isObject() || !group.isMember(kEnvBlockId))
        return false;
    // The first block, in the group's order, that has a variable supplies it.
    for (const std::string& id : detail::jsonArrayToPlainVector(group[kEnvBlockId])) {
        core::EnvBlocksMap::BlockPtr block;
        if (!core::EnvBlocksMap::instance().get(id, block))
            continue;
        for (const std::string& variable : variableNames) {
            auto found = block->find(variable);
            if (found != block->end())
                values.insert(*found);
        }
    }
    return true;
}

} // namespace

void KsLibImpl::extractInformationFromEnvironment()
{
    for (Json::Value& group : getCompilersToolsGroupsCollectionNode()) {
        const std::string name = TDD::textOf(group[kEntryName]);
        const std::shared_ptr<TTraits> traits = traitsOfCompilerGroup(name);
        if (!traits)
            continue;

        std::map<std::string, std::string> values;
        if (!extractEnvVarValuesFromToolGroup(group, traits->envIncludeKeys, values))
            continue;

        Json::Value& directories = group[kIncludeDirectoriesCollection];
        if (directories.isNull())
            directories = Json::Value(Json::arrayValue);
        for (const auto& variable : values) {
            std::vector<std::string> elements;
            core::utils::tokenizeStringV2(variable.second, '"', elements, ":");
            for (const std::string& element : elements)
                directories.append(core::utils::trim(element, " \""));
        }
    }
}

} // namespace kestrin
} // namespace tarvo
