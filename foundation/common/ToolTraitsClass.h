// What the system knows about one defined tool (its matcher, expander, name,
// role and, for compilers, the switch and extension sets its command lines
// are read with), and the ordered collection that finds a process's tool.
#pragma once

#include "CommandLineExpander.h"
#include "ProcessInformation.h"
#include "ProcessMatchers.h"
#include "TDD.h"

#include <json/value.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tarvo {
namespace kestrin {

struct TTraits {
    using StringSet = std::set<std::string>;

    std::shared_ptr<AbstractMatcher> matcher;        // empty: never matches a process
    std::shared_ptr<CommandLineExpander> expander;   // empty: malformed response-file members
    std::string name;
    // Each from the member of TDD::keys named beside it.
    StringSet definitionsPrefixes; // kDefineSwitch
    StringSet includePrefixes;     // kIncludeSwitch
    StringSet sourceExtensions;    // kSourceExtension
    StringSet switchPrefixes;      // kSwitchPrefix
    StringSet ignoredSwitches;     // kSwitchesSkipList
    StringSet envIncludeKeys;      // kEnvIncludeSwitch
    TDD::ToolRoles role = TDD::kInvalidRole;

    // Null when the definition has no name. The sets stay empty; the parsing
    // fills them for compilers. A name or role that is not text raises
    // std::runtime_error, a bad regular-expression matcher RegularExpressionException.
    static TTraits* create(const Json::Value& definition, const CommandLineExpander& defaultExpander);
    // The first matcher member present decides, even when its type is wrong.
    static AbstractMatcher* createMatcher(const Json::Value& definition);
    static CommandLineExpander* createExpander(const Json::Value& definition, const std::string& toolName,
                                               const CommandLineExpander& defaultExpander);
};

using TTraitsPtr = std::shared_ptr<TTraits>;

// Lookups only read the collection, so several threads may look up at once
// once it is initialised.
class ToolTraitsCollection {
public:
    using TraitsVector = std::vector<TTraitsPtr>;
    using iterator = TraitsVector::const_iterator;

    // Traits without a matcher count as this priority and are never asked.
    static constexpr int kNoMatcherPriority = 50;

    void add(const TTraitsPtr& traits);
    // Recomputes the distinct matcher priorities; call once every traits is added.
    void initialize();
    // The first traits, by ascending matcher priority and then by order of
    // addition, whose matcher accepts the process.
    bool getTraits(const ToolProcessInformation& process, iterator& found) const;

    TraitsVector traits;
    std::vector<int> priorities;
};

} // namespace kestrin
} // namespace tarvo
