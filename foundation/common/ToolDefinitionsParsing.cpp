/*
 * Turns a tool-definition document into a ProcessTraitsInfo, with createProcessTraitsInfo driving
 * each step. It checks that "tools" and "Defaults" are present, registers the function matchers,
 * builds the default expander from "Defaults", makes one TTraits per tool into a
 * ToolTraitsCollection, and collects the skip-list names. The default expander has two uses: it
 * becomes the expander of the default traits, and TTraits::create clones it for tools without
 * response-file members. Only compiler tools get their switch, include, define, extension and
 * environment sets filled, by the static set parsers.
 */
#include "ToolDefinitionsParsing.h"

#include "FunctionMatcher.h"
#include "LogRecord.h"
#include "TDD.h"
#include "ToolDefinitionKeys.h"

#include <Poco/Bugcheck.h>
#include <Poco/Logger.h>

#include <memory>
#include <utility>

namespace tarvo {
namespace kestrin {

namespace keys = TDD::keys;

namespace {

// Source path that checkIsArray passes to Poco's assertion report, together with the caller's
// line.
const char* const kLogSourcePath = "foundation/common/ToolDefinitionsParsing";

Poco::Logger& parsingLogger()
{
    return Poco::Logger::get("ToolDefinitionsParsing");
}

// A string member is inserted as it is, an array member by its string
// elements; any other type inserts nothing.
bool parseStringOrStrings(const Json::Value& toolDef, const char* key, std::set<std::string>& out)
{
    // Any other type leaves out unchanged, and non-string array elements are skipped, so ["/D", 3]
    // adds only "/D".
    const Json::Value& member = TDD::memberOf(toolDef, key);
    if (member.isString()) {
        out.insert(member.asString());
    } else if (member.isArray()) {
        for (const Json::Value& element : member)
            if (element.isString())
                out.insert(element.asString());
    }
    // Always true, so the caller swaps the set in even when it is empty; a compiler without the
    // member ends with an empty set.
    return true;
}

// A validated document always holds these members as arrays. The condition
// texts keep the names that reports of this assertion have always carried.
void checkIsArray(const Json::Value& toolDef, const char* key, const char* condition, int line)
{
    // Only the member's type is checked. Poco::Bugcheck::assertion throws, and the exception goes
    // to the caller of createProcessTraitsInfo.
    if (TDD::memberOf(toolDef, key).type() != Json::arrayValue)
        Poco::Bugcheck::assertion(condition, kLogSourcePath, line);
}

// Every element goes through TDD::textOf instead of being filtered by type as in
// parseStringOrStrings. The callers run checkIsArray first.
bool parseArrayTexts(const Json::Value& toolDef, const char* key, std::set<std::string>& out)
{
    for (const Json::Value& element : TDD::memberOf(toolDef, key))
        out.insert(TDD::textOf(element));
    return true;
}

} // namespace

ProcessTraitsInfo* ToolDefinitionParsingTools::createProcessTraitsInfo(const Json::Value& document, bool noIgnoreList)
{
    Poco::Logger& logger = parsingLogger();
    // The structure check comes first; a missing "tools" or "Defaults" ends the call with null
    // before anything is registered.
    if (!isTddValidStructured(document)) {
        KS_LOG_ERROR(logger, "TDD invalid. See log for details; cannot proceed.");
        return nullptr;
    }

    KS_LOG_INFO(logger, "Creating function matchers object");
    // This must come before the collection is built, because createMatcher clones FunctionMatcher
    // instances from this factory by tool name.
    FunctionMatchersFactory::instance().createMatcherInstances();

    // The shared_ptr owns the default expander. The collection gets only the raw pointer, for
    // cloning, and defaults->expander shares ownership.
    std::shared_ptr<CommandLineExpander> defaultExpander(
        createDefaultExpander(TDD::memberOf(document, keys::kDefaults)));
    // A "Defaults" without a prefix array makes the whole parsing fail, even when every tool has
    // its own expander.
    if (!defaultExpander) {
        KS_LOG_ERROR(logger, "Failed to create expander. See log for details; cannot proceed.");
        return nullptr;
    }

    const Json::Value& tools = TDD::memberOf(document, keys::kTools);
    std::shared_ptr<ToolTraitsCollection> collection(createToolTraitsCollection(tools, defaultExpander.get()));

    // The default traits have no matcher, an empty name and empty sets, so getTraits never returns
    // them.
    auto defaults = std::make_shared<TTraits>();
    defaults->expander = defaultExpander;
    defaults->role = TDD::kInvalidRole;

    auto info = std::make_unique<ProcessTraitsInfo>();
    info->procsTraitsCollection = collection;
    info->defaultProcTraits = defaults;
    // With noIgnoreList set, ignoreExecutableNames stays empty even when tools list skip names.
    if (!noIgnoreList)
        info->ignoreExecutableNames = getIgnoreExecutableNamesList(tools);
    return info.release();
}

bool ToolDefinitionParsingTools::isTddValidStructured(const Json::Value& document)
{
    std::string error;
    // Only presence is checked, "tools" before "Defaults", and only the first missing one is
    // reported. Types are left to each reader: for example, a non-array "tools" gives an empty
    // collection.
    if (!TDD::hasMember(document, keys::kTools))
        error = std::string("Missing node: ") + keys::kTools;
    else if (!TDD::hasMember(document, keys::kDefaults))
        error = std::string("Missing node: ") + keys::kDefaults;
    if (error.empty())
        return true;
    Poco::Logger& logger = parsingLogger();
    KS_LOG_ERROR(logger, "Basic TDD validation error: %s", error);
    return false;
}

CommandLineExpander* ToolDefinitionParsingTools::createDefaultExpander(const Json::Value& defaults)
{
    Poco::Logger& logger = parsingLogger();
    const Json::Value& prefixes = TDD::memberOf(defaults, keys::kDefaultRspPrefixesArray);
    // Returning null here makes createProcessTraitsInfo log and return null.
    if (!prefixes.isArray()) {
        KS_LOG_ERROR(logger, "Default RSP array is not set properly (is not array)");
        return nullptr;
    }
    std::vector<std::string> texts;
    // An empty array gives an expander with no prefixes. Non-string elements are logged and
    // skipped, so ["@", 1] gives the single prefix "@".
    for (auto it = prefixes.begin(); it != prefixes.end(); ++it) {
        if (it->isString()) {
            texts.push_back(it->asString());
        } else {
            KS_LOG_ERROR(logger, "Default RSP name ivalid: %s; skipping", it.name());
        }
    }
    // The document's keys::kDefaultRspEncoding is not read: the default
    // expander always decodes as ASCII.
    auto expander = new PrefixedCommandLineExpander(texts);
    expander->setRspEncoding(kRspAscii);
    return expander;
}

ToolTraitsCollection* ToolDefinitionParsingTools::createToolTraitsCollection(const Json::Value& tools,
                                                                             const CommandLineExpander* defaultExpander)
{
    KS_CHECK_PTR(defaultExpander);
    auto collection = std::make_unique<ToolTraitsCollection>();
    // A non-array "tools" leaves the collection empty, but it is still initialised.
    if (tools.isArray()) {
        for (const Json::Value& definition : tools) {
            TTraitsPtr traits(TTraits::create(definition, *defaultExpander));
            // TTraits::create returns null only for a definition without a name; such tools are
            // dropped silently.
            if (!traits)
                continue;
            // Other roles keep the empty sets TTraits::create left them.
            if (traits->role == TDD::kCompiler) {
                using SetParser = bool (*)(const Json::Value&, std::set<std::string>&);
                // Each parser is paired with the TTraits member it fills, so a new compiler set
                // needs one more entry here.
                const std::pair<SetParser, TTraits::StringSet TTraits::*> compilerSets[] = {
                    {&parseDefinitionsPrefixesSet, &TTraits::definitionsPrefixes},
                    {&parseIncludePrefixesSet, &TTraits::includePrefixes},
                    {&parseSourceExtensionsSet, &TTraits::sourceExtensions},
                    {&parseSwitchOptionsSet, &TTraits::switchPrefixes},
                    {&parseIgnoredSwitchesSet, &TTraits::ignoredSwitches},
                    {&parseEnvIncludeKeys, &TTraits::envIncludeKeys},
                };
                for (const auto& entry : compilerSets) {
                    std::set<std::string> set;
                    if (entry.first(definition, set))
                        ((*traits).*entry.second).swap(set);
                }
            }
            collection->add(traits);
        }
    }
    // initialize must follow the last add, because getTraits walks only the priorities computed
    // here.
    collection->initialize();
    return collection.release();
}

std::vector<std::string> ToolDefinitionParsingTools::getIgnoreExecutableNamesList(const Json::Value& tools)
{
    Poco::Logger& logger = parsingLogger();
    std::vector<std::string> names;
    if (!tools.isArray())
        return names;
    for (const Json::Value& tool : tools) {
        // Tools without a skip list are passed over without a log; the tool name is read only for
        // tools that have one.
        if (!TDD::hasMember(tool, keys::kSkipExeListArray))
            continue;
        const std::string toolName = TDD::textOf(TDD::memberOf(tool, keys::kToolName));
        const Json::Value& list = TDD::memberOf(tool, keys::kSkipExeListArray);
        if (!list.isArray()) {
            KS_LOG_WARNING(logger, "Skip exe list is not array for tool: %s", toolName);
            continue;
        }
        // Names are appended in document order without removing duplicates. A non-string entry is
        // logged with its tool's name and skipped.
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (it->isString()) {
                names.push_back(it->asString());
            } else {
                KS_LOG_ERROR(logger,
                             "Skip exe list entry %s for tool %s is not a string; skipping", it.name(), toolName);
            }
        }
    }
    return names;
}

// These four accept either a single string or an array of strings.
bool ToolDefinitionParsingTools::parseDefinitionsPrefixesSet(const Json::Value& toolDef, std::set<std::string>& out)
{
    return parseStringOrStrings(toolDef, keys::kDefineSwitch, out);
}

bool ToolDefinitionParsingTools::parseIncludePrefixesSet(const Json::Value& toolDef, std::set<std::string>& out)
{
    return parseStringOrStrings(toolDef, keys::kIncludeSwitch, out);
}

bool ToolDefinitionParsingTools::parseEnvIncludeKeys(const Json::Value& toolDef, std::set<std::string>& out)
{
    return parseStringOrStrings(toolDef, keys::kEnvIncludeSwitch, out);
}

bool ToolDefinitionParsingTools::parseIgnoredSwitchesSet(const Json::Value& toolDef, std::set<std::string>& out)
{
    return parseStringOrStrings(toolDef, keys::kSwitchesSkipList, out);
}

bool ToolDefinitionParsingTools::parseSwitchOptionsSet(const Json::Value& toolDef, std::set<std::string>& out)
{
    // Unlike the four parsers above, a plain string here fails the assertion.
    checkIsArray(toolDef, keys::kSwitchPrefix,
                 "toolDef[constants::CddToolDefSwitchPrefix].type() == Json::arrayValue", __LINE__);
    return parseArrayTexts(toolDef, keys::kSwitchPrefix, out);
}

bool ToolDefinitionParsingTools::parseSourceExtensionsSet(const Json::Value& toolDef, std::set<std::string>& out)
{
    checkIsArray(toolDef, keys::kSourceExtension,
                 "toolDef[constants::CddToolDefSourceExt].type() == Json::arrayValue", __LINE__);
    return parseArrayTexts(toolDef, keys::kSourceExtension, out);
}

} // namespace kestrin
} // namespace tarvo
