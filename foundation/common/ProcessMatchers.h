// Matchers decide whether a process is an instance of one defined tool. The
// traits ask them in ascending priority, so the cheapest and most specific
// tests (exact names) decide before patterns, expressions and functions.
#pragma once

#include "ProcessInformation.h"
#include "RegularExpression.h"

#include <string>
#include <vector>

namespace tarvo {
namespace kestrin {

class AbstractMatcher {
public:
    explicit AbstractMatcher(int priority) : _priority(priority) {}
    virtual ~AbstractMatcher() = default;

    virtual bool matches(const ToolProcessInformation& info) const = 0;
    // Lower values are asked earlier.
    virtual int priority() const { return _priority; }

protected:
    int _priority;
};

// Exact executable names; without case sensitivity ASCII letters compare
// without case and every other byte must be equal.
class NamesArrayMatcher : public AbstractMatcher {
public:
    static constexpr int kPriority = 10;

    NamesArrayMatcher();
    void setCaseSensitive(bool caseSensitive);
    void assignNames(const std::vector<std::string>& names);
    bool matches(const ToolProcessInformation& info) const override;

private:
    bool _caseSensitive;
    std::vector<std::string> _names;
};

// One executable-name pattern: a leading '*' asks for an ending, a trailing
// one for a beginning, both for a part, none for the whole name. Asterisks
// inside the text are ordinary characters. Comparisons keep case.
class NamePatternMatcher : public AbstractMatcher {
public:
    static constexpr int kPriority = 20;
    enum MatchType { kStartsWith = 0, kEndsWith = 1, kContains = 2, kExact = 3 };

    explicit NamePatternMatcher(const std::string& patternText);
    void construct(const std::string& patternText);
    bool matches(const ToolProcessInformation& info) const override;
    // 20 exact, 21 starts-with, 22 ends-with, 23 contains.
    int priority() const override;

    const std::string& pattern() const { return _pattern; }
    MatchType matchType() const { return _matchType; }

private:
    std::string _pattern;
    MatchType _matchType;
};

// A regular expression over the executable name, case ignored, not anchored.
class RegularExpressionMatchPredicate : public AbstractMatcher {
public:
    static constexpr int kPriority = 30;

    // Throws RegularExpressionException when the pattern does not compile.
    explicit RegularExpressionMatchPredicate(const std::string& pattern);
    bool matches(const ToolProcessInformation& info) const override;

private:
    RegularExpression _expression;
};

} // namespace kestrin
} // namespace tarvo
