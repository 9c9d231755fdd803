/*
 * Builds one tool's TTraits from its definition and finds, in a ToolTraitsCollection, the tool
 * whose matcher accepts a process. TTraits::create reads the name and role, then takes a matcher
 * from createMatcher and an expander from createExpander. createExpander clones the default
 * expander when the tool has no response-file members. The collection keeps traits in the order
 * they were added. initialize must run after the last add, since getTraits walks only the
 * priorities it computed, lowest first.
 */
#include "ToolTraitsClass.h"

#include "FunctionMatcher.h"
#include "LogRecord.h"
#include "RegularExpressionCommandLineExpander.h"
#include "ToolDefinitionKeys.h"

#include <Poco/Logger.h>

#include <memory>

namespace tarvo {
namespace kestrin {

namespace keys = TDD::keys;

namespace {

const char* const kLogSourcePath = "foundation/common/ToolTraitsClass";

// Linux file names keep their case: "cc" is the system's C compiler there,
// and "CC" may be another one.
#if defined(__linux__)
const bool kExecutableNamesKeepCase = true;
#else
// Passed to setCaseSensitive for every NamesArrayMatcher built below.
const bool kExecutableNamesKeepCase = false;
#endif

Poco::Logger& traitsLogger()
{
    return Poco::Logger::get("ToolTraits");
}

} // namespace

TTraits* TTraits::create(const Json::Value& definition, const CommandLineExpander& defaultExpander)
{
    Poco::Logger& logger = traitsLogger();
    // A missing name is the only reason create returns null; every other problem still yields
    // traits.
    if (!TDD::hasMember(definition, keys::kToolName)) {
        KS_LOG_ERROR(logger, "Name node missing");
        return nullptr;
    }
    auto traits = std::make_unique<TTraits>();
    traits->name = TDD::textOf(TDD::memberOf(definition, keys::kToolName));
    traits->role = TDD::decodeToolRole(TDD::textOf(TDD::memberOf(definition, keys::kToolRole)));

    traits->matcher.reset(createMatcher(definition));
    // Only compilers log a missing matcher. Traits without one still join the collection, but
    // getTraits skips them.
    if (!traits->matcher && traits->role == TDD::kCompiler)
        KS_LOG_ERROR(logger, "Failed to create matcher for tool: %s", traits->name);

    // The expander may be null when the response-file members are malformed; the traits are
    // returned anyway.
    traits->expander.reset(createExpander(definition, traits->name, defaultExpander));
    return traits.release();
}

AbstractMatcher* TTraits::createMatcher(const Json::Value& definition)
{
    // The order of these checks sets precedence: names array, then pattern, then regular
    // expression, then function. A definition with both PatternMatcher and RegExpMatcher gets a
    // pattern matcher. A wrong type returns null without trying the later members.
    if (TDD::hasMember(definition, keys::kNamesArrayMatcher)) {
        const Json::Value& names = TDD::memberOf(definition, keys::kNamesArrayMatcher);
        if (!names.isArray()) {
            KS_LOG_ERROR(traitsLogger(), "Bad type of NamesArrayMatcher node");
            return nullptr;
        }
        std::vector<std::string> texts;
        // Names go through TDD::textOf rather than being filtered by type.
        for (const Json::Value& name : names)
            texts.push_back(TDD::textOf(name));
        auto matcher = std::make_unique<NamesArrayMatcher>();
        matcher->setCaseSensitive(kExecutableNamesKeepCase);
        matcher->assignNames(texts);
        return matcher.release();
    }
    if (TDD::hasMember(definition, keys::kPatternMatcher)) {
        const Json::Value& pattern = TDD::memberOf(definition, keys::kPatternMatcher);
        if (!pattern.isString()) {
            KS_LOG_ERROR(traitsLogger(), "Bad type of PatternMatcher node");
            return nullptr;
        }
        return new NamePatternMatcher(pattern.asString());
    }
    if (TDD::hasMember(definition, keys::kRegExpMatcher)) {
        const Json::Value& expression = TDD::memberOf(definition, keys::kRegExpMatcher);
        if (!expression.isString()) {
            KS_LOG_ERROR(traitsLogger(), "Bad type of RegExpMatcher node");
            return nullptr;
        }
        return new RegularExpressionMatchPredicate(expression.asString());
    }
    if (TDD::hasMember(definition, keys::kFunctionMatcher)) {
        // The text only describes the compiled test; the tool's name selects it.
        if (!TDD::memberOf(definition, keys::kFunctionMatcher).isString()) {
            KS_LOG_ERROR(traitsLogger(), "Bad type of FunctionMatcher node");
            return nullptr;
        }
        const std::string toolName = TDD::textOf(TDD::memberOf(definition, keys::kToolName));
        // Relies on createMatcherInstances having filled the factory earlier.
        return FunctionMatchersFactory::instance().cloneMatcher(toolName);
    }
    return nullptr;
}

CommandLineExpander* TTraits::createExpander(const Json::Value& definition, const std::string& toolName,
                                             const CommandLineExpander& defaultExpander)
{
    Poco::Logger& logger = traitsLogger();
    // With no RSPEncoding, or one that is not a string, the tool's expander uses ASCII.
    RspEncoding encoding = kRspAscii;
    const Json::Value& encodingValue = TDD::memberOf(definition, keys::kRspEncoding);
    if (encodingValue.isString()) {
        encoding = CommandLineExpander::decodeRspEncoding(encodingValue.asString());
        if (encoding == kRspInvalid) {
            KS_LOG_WARNING(logger,
                           "Invalid encoding set for tool %s: %s; AUTO will be used", toolName,
                           encodingValue.asString());
            encoding = kRspAscii;
        }
    }

    std::unique_ptr<CommandLineExpander> expander;
    // rspPrefixesArray takes precedence over rspRegExpArray.
    if (TDD::hasMember(definition, keys::kRspPrefixesArray)) {
        const Json::Value& prefixes = TDD::memberOf(definition, keys::kRspPrefixesArray);
        // A null member is accepted; iterating a null value yields nothing, so the tool gets a
        // prefix expander with no prefixes.
        if (!prefixes.isArray() && !prefixes.isNull()) {
            KS_LOG_ERROR(logger,
                         "Element %s of tool %s is not Json Array as expected; could not proceed with this tool",
                         std::string(keys::kRspPrefixesArray), toolName);
            // A null expander means no response-file expansion for this tool. The traits are still
            // added.
            return nullptr;
        }
        std::vector<std::string> texts;
        for (const Json::Value& prefix : prefixes) {
            if (prefix.isString()) {
                texts.push_back(prefix.asString());
            } else {
                KS_LOG_ERROR(logger, "Rsp prefixes of tool %s is not a string; skipping", toolName);
            }
        }
        expander = std::make_unique<PrefixedCommandLineExpander>(texts);
    } else if (TDD::hasMember(definition, keys::kRspRegExpArray)) {
        const Json::Value& pattern = TDD::memberOf(definition, keys::kRspRegExpArray);
        if (!pattern.isString()) {
            KS_LOG_ERROR(logger, "RSP regexp of tool %s is not a string as expected; could not proceed with this tool",
                         toolName);
            return nullptr;
        }
        expander = std::make_unique<RegularExpressionCommandLineExpander>(pattern.asString());
    } else {
        // A tool without response-file members gets its own copy of the default expander, so the
        // encoding set below does not change the shared default.
        expander.reset(defaultExpander.clone());
    }
    // The encoding is applied last, so it covers all three kinds of expander, including the cloned
    // default.
    expander->setRspEncoding(encoding);
    return expander.release();
}

void ToolTraitsCollection::add(const TTraitsPtr& traitsToAdd)
{
    traits.push_back(traitsToAdd);
}

void ToolTraitsCollection::initialize()
{
    // The std::set sorts and removes duplicates: priorities 20, 10, 20 become {10, 20}. Traits
    // without a matcher add nothing. Each call rebuilds the list from scratch.
    std::set<int> distinct;
    for (const TTraitsPtr& entry : traits)
        if (entry && entry->matcher)
            distinct.insert(entry->matcher->priority());
    priorities.assign(distinct.begin(), distinct.end());
}

bool ToolTraitsCollection::getTraits(const ToolProcessInformation& process, iterator& found) const
{
    // Each priority rescans every traits entry in addition order, so ties at the same priority go
    // to the earlier tool. Without initialize, priorities is empty and nothing matches.
    for (int priority : priorities) {
        for (auto it = traits.begin(); it != traits.end(); ++it) {
            const TTraitsPtr& entry = *it;
            if (!entry || !entry->matcher || entry->matcher->priority() != priority)
                continue;
            if (entry->matcher->matches(process)) {
                found = it;
                return true;
            }
        }
    }
    // On no match, found is left as it was.
    return false;
}

} // namespace kestrin
} // namespace tarvo
