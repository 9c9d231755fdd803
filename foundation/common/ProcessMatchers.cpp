/*
 * Implements the three matchers' tests over the executable name: a list of exact names, compared
 * with or without case; a single asterisk pattern, compared with case; and a regular expression
 * that ignores case and is not anchored. NamePatternMatcher's priority grows as its match kind
 * loosens, so exact patterns are asked before looser ones.
 */
#include "ProcessMatchers.h"

#include "KsUtils.h"

#include <Poco/String.h>

#include <stdexcept>

namespace tarvo {
namespace kestrin {

NamesArrayMatcher::NamesArrayMatcher() : AbstractMatcher(kPriority), _caseSensitive(false) {}

void NamesArrayMatcher::setCaseSensitive(bool caseSensitive)
{
    _caseSensitive = caseSensitive;
}

void NamesArrayMatcher::assignNames(const std::vector<std::string>& names)
{
    _names.clear();
    // Each name is stored as removeExeExtensionIfWin32 returns it, so matches compares against
    // that form. An empty list never matches.
    for (const std::string& name : names)
        _names.push_back(core::utils::removeExeExtensionIfWin32(name));
}

bool NamesArrayMatcher::matches(const ToolProcessInformation& info) const
{
    for (const std::string& name : _names) {
        if (_caseSensitive ? name == info.exeName : Poco::icompare(name, info.exeName) == 0)
            return true;
    }
    return false;
}

NamePatternMatcher::NamePatternMatcher(const std::string& patternText) : AbstractMatcher(kPriority)
{
    construct(patternText);
}

void NamePatternMatcher::construct(const std::string& patternText)
{
    // Spaces are trimmed before the asterisks are looked for. For example, " *cc " becomes "*cc",
    // which has only a leading '*', so the pattern is "cc" and it asks for an ending.
    const std::string text = core::utils::trim(patternText, " ");
    const bool leading = core::utils::startsWith(text, "*");
    const bool trailing = core::utils::endsWith(text, "*");
    if (leading && !trailing) {
        _pattern = core::utils::trimLeft(text, "*");
        _matchType = kEndsWith;
    } else if (trailing && !leading) {
        _pattern = core::utils::trimRight(text, "*");
        _matchType = kStartsWith;
    } else if (leading && trailing) {
        _pattern = core::utils::trim(text, "*");
        _matchType = kContains;
    } else {
        _pattern = text;
        _matchType = kExact;
    }
}

bool NamePatternMatcher::matches(const ToolProcessInformation& info) const
{
    switch (_matchType) {
    case kStartsWith:
        return core::utils::startsWith(info.exeName, _pattern);
    case kEndsWith:
        return core::utils::endsWith(info.exeName, _pattern);
    case kContains:
        return info.exeName.find(_pattern) != std::string::npos;
    case kExact:
        return info.exeName == _pattern;
    }
    // Reached only when _matchType holds a value outside the enum.
    return false;
}

int NamePatternMatcher::priority() const
{
    switch (_matchType) {
    case kExact:
        return _priority;
    case kStartsWith:
        return _priority + 1;
    case kEndsWith:
        return _priority + 2;
    case kContains:
        return _priority + 3;
    }
    // As in matches, only a value outside the enum gets here, but here it throws instead of
    // answering.
    throw std::logic_error("Unknown match type");
}

RegularExpressionMatchPredicate::RegularExpressionMatchPredicate(const std::string& pattern)
    : AbstractMatcher(kPriority), _expression(pattern, PCRE_CASELESS | PCRE_DOTALL | PCRE_EXTRA, true)
{
}

bool RegularExpressionMatchPredicate::matches(const ToolProcessInformation& info) const
{
    try {
        std::string found;
        // A count above zero means the expression matched somewhere in the name. A matching error
        // counts as no match, so one bad name cannot stop the traits from asking the other
        // matchers.
        return _expression.extract(info.exeName, found, RegularExpression::RE_GLOBAL) > 0;
    } catch (const RegularExpressionException&) {
        return false;
    }
}

} // namespace kestrin
} // namespace tarvo
