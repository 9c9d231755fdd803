// Shared by the source files of KsLibImpl only: its logger, the source path
// its log records carry, whose rights the stages act with for a group of
// processes, the texts of a document's arrays, and the environment of a found
// tool.
#pragma once

#include "EnvBlocksMap.h"
#include "ErrorCode.h"
#include "LogRecord.h"
#include "WorkingDocumentKeys.h"

#include <Poco/Logger.h>
#include <json/value.h>

#include <map>
#include <string>
#include <vector>

namespace tarvo {
namespace kestrin {

const char* const kLogSourcePath = "foundation/kslib/src/KsLibImpl";

namespace detail {

inline Poco::Logger& implLogger()
{
    return Poco::Logger::get("KSLibImplementation");
}

// The ids the processes of a group or found tool ("envBlockID") ran with,
// when all ran with the same; otherwise, or when one is not known, unknown
// ids, which admit nothing: a file one user's build named must not be read
// with another's rights.
inline ProcessCredentials credentialsOfProcesses(const Json::Value& envBlockIds)
{
    ProcessCredentials common;
    if (!envBlockIds.isArray())
        return common;
    for (const Json::Value& id : envBlockIds) {
        const ProcessCredentials each = core::EnvBlocksMap::instance().credentials(id.isString() ? id.asString() : "");
        if (!each.known || (common.known && each.key() != common.key()))
            return ProcessCredentials();
        common = each;
    }
    return common;
}

// Whose share of the run a group's reading spends.
inline uid_t userOfGroup(const Json::Value& group)
{
    return group.isObject() ? shareUserOf(credentialsOfProcesses(group[constants::kEnvBlockId])) : kUnknownUid;
}

// The texts of an array's elements; none for what is no array.
inline std::vector<std::string> jsonArrayToPlainVector(const Json::Value& array)
{
    std::vector<std::string> texts;
    if (!array.isArray())
        return texts;
    for (const Json::Value& element : array)
        texts.push_back(element.asString());
    return texts;
}

// The environment a found tool had in the build, from the block named (one
// of its own), or else from its first.
[[nodiscard]] error::ErrorCode createEnvironmentBlock(const Json::Value& tool,
                                                      std::map<std::string, std::string>& environment,
                                                      const std::string& blockId = std::string());

} // namespace detail
} // namespace kestrin
} // namespace tarvo
