// Turns a validated tool-definition document into the traits information the
// process monitor, the process list and the analysis use.
#pragma once

#include "CommandLineExpander.h"
#include "ToolTraitsClass.h"

#include <json/value.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tarvo {
namespace kestrin {

struct ProcessTraitsInfo {
    std::shared_ptr<ToolTraitsCollection> procsTraitsCollection;
    // Stands for processes that no defined tool claims: no name, no matcher,
    // the default expander itself, role kInvalidRole. Never in the collection.
    std::shared_ptr<TTraits> defaultProcTraits;
    // Executable names never reported, from every tool's skip list
    // (TDD::keys::kSkipExeListArray), in document order with duplicates.
    std::vector<std::string> ignoreExecutableNames;
};

using ProcessTraitsInfoPtr = std::shared_ptr<ProcessTraitsInfo>;

class ToolDefinitionParsingTools {
public:
    // A new object owned by the caller, or null after logging why. Registers
    // the built-in function matchers first, so two parsings must not run at
    // the same time. JSON conversion errors, assertion violations and
    // RegularExpressionException pass to the caller.
    static ProcessTraitsInfo* createProcessTraitsInfo(const Json::Value& document, bool noIgnoreList);

    static bool isTddValidStructured(const Json::Value& document);
    static CommandLineExpander* createDefaultExpander(const Json::Value& defaults);
    static ToolTraitsCollection* createToolTraitsCollection(const Json::Value& tools,
                                                            const CommandLineExpander* defaultExpander);
    static std::vector<std::string> getIgnoreExecutableNamesList(const Json::Value& tools);

    // Each fills the given set from one member of a tool definition and
    // answers whether the caller is to take it.
    static bool parseDefinitionsPrefixesSet(const Json::Value& toolDef, std::set<std::string>& out);
    static bool parseIncludePrefixesSet(const Json::Value& toolDef, std::set<std::string>& out);
    static bool parseSourceExtensionsSet(const Json::Value& toolDef, std::set<std::string>& out);
    static bool parseSwitchOptionsSet(const Json::Value& toolDef, std::set<std::string>& out);
    static bool parseIgnoredSwitchesSet(const Json::Value& toolDef, std::set<std::string>& out);
    static bool parseEnvIncludeKeys(const Json::Value& toolDef, std::set<std::string>& out);

    ToolDefinitionParsingTools() = delete;
};

} // namespace kestrin
} // namespace tarvo
