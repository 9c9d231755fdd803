/*
 * Decides whether a process is one of a few known build tools. SmartString wraps one text and
 * tests it by prefix, suffix, substring, equality or regular expression, and SmartStringsContainer
 * asks whether any of its texts passes such a test. A matcher copies the process's fields into a
 * ProcessInfo view, applies its own test to it and turns any exception into "no match". The
 * factory keeps one prototype per name, filled by createMatcherInstances, and hands out clones
 * that the caller owns.
 */
#include "FunctionMatcher.h"

#include "KsUtils.h"
#include "RegularExpression.h"

#include <Poco/Format.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <exception>
#include <stdexcept>

namespace tarvo {
namespace kestrin {

namespace {

// Passed as the source file of every error message logged here, together with the caller's
// __LINE__.
const char* const kSourceFile = "foundation/common/FunctionMatcher";

Poco::Logger& matcherLogger()
{
    return Poco::Logger::get("FunctionMatcher");
}

void logError(Poco::Logger& logger, const std::string& text, int line)
{
    logger.log(Poco::Message(logger.name(), text, Poco::Message::PRIO_ERROR, kSourceFile, line));
}

} // namespace

bool SmartString::startsWith(const std::string& text) const
{
    return core::utils::startsWith(_text, text);
}

bool SmartString::endsWith(const std::string& text) const
{
    return core::utils::endsWith(_text, text);
}

bool SmartString::contains(const std::string& text) const
{
    return _text.find(text) != std::string::npos;
}

bool SmartString::is(const std::string& text) const
{
    return _text == text;
}

bool SmartString::matches(const std::string& pattern, RegExpMatchType type, int options) const
{
    try {
        // A pattern that fails raises RegularExpressionException, which is logged below and
        // counted as no match; any other exception leaves this method.
        RegularExpression expression(pattern, static_cast<long long>(options), true);
        switch (type) {
        // MatchExactly goes through match from offset 0 and MatchSubstring through extract; either
        // one succeeds only on a positive count.
        case MatchExactly: {
            RegularExpression::Match found;
            return expression.match(_text, 0, found) > 0;
        }
        case MatchSubstring: {
            std::string found;
            return expression.extract(_text, found) > 0;
        }
        }
        // Reached only when type is neither enumerator, since both cases return; the handler below
        // does not catch this logic_error.
        throw std::logic_error("Invalid match type passed; valid flags are: [MatchExactly, MatchSubstring]");
    } catch (const RegularExpressionException& exception) {
        Poco::Logger& logger = matcherLogger();
        // The level check skips formatting the message when the logger would drop an error anyway.
        if (logger.error())
            logError(logger, Poco::format("Regular expression exception raised: %s", std::string(exception.what())),
                     __LINE__);
        return false;
    }
}

void SmartStringsContainer::add(const SmartString& element)
{
    _elements.push_back(element);
}

void SmartStringsContainer::add(const std::string& element)
{
    _elements.emplace_back(element);
}

// Each element tests itself against text, so kSearchEndsWith asks whether some stored text ends
// with text. The first element that passes ends the search with true; an empty container or an
// unknown type gives false.
bool SmartStringsContainer::matchBackEnd(const std::string& text, SearchType type) const
{
    for (const SmartString& element : _elements) {
        switch (type) {
        case kSearchEndsWith:
            if (element.endsWith(text))
                return true;
            break;
        case kSearchStartsWith:
            if (element.startsWith(text))
                return true;
            break;
        case kSearchContains:
            if (element.contains(text))
                return true;
            break;
        case kSearchIs:
            if (element.is(text))
                return true;
            break;
        default:
            return false;
        }
    }
    return false;
}

bool SmartStringsContainer::containsSmthThatEndsWith(const std::string& text) const
{
    return matchBackEnd(text, kSearchEndsWith);
}

bool SmartStringsContainer::containsSmthThatStartsWith(const std::string& text) const
{
    return matchBackEnd(text, kSearchStartsWith);
}

bool SmartStringsContainer::containsSmthThatContains(const std::string& text) const
{
    return matchBackEnd(text, kSearchContains);
}

bool SmartStringsContainer::containsSmthThatIs(const std::string& text) const
{
    return matchBackEnd(text, kSearchIs);
}

// The pattern is compiled again for each element through SmartString::matches; an element whose
// match raises counts as failing, and the search goes on.
bool SmartStringsContainer::containsSmthThatMatches(const std::string& pattern, RegExpMatchType type,
                                                    int options) const
{
    for (const SmartString& element : _elements)
        if (element.matches(pattern, type, options))
            return true;
    return false;
}

// Bridges ToolProcessInformation to the virtual matches(ProcessInformationRef), so every subclass
// tests the same four fields. Any exception, from the copy or from the subclass, is logged and
// answered false, so one failing matcher does not stop the caller's scan.
bool FunctionMatcherBase::matches(const ToolProcessInformation& info) const
{
    try {
        ProcessInfo view;
        view.exeName = info.exeName;
        view.exePath = info.exePath;
        view.workDir = info.workingDir;
        view.commandLine = info.cmdLine;
        return matches(view);
    } catch (const std::exception& exception) {
        Poco::Logger& logger = matcherLogger();
        if (logger.error())
            logError(logger,
                     Poco::format("Matcher function raised standard C++ exception: %s", std::string(exception.what())),
                     __LINE__);
    } catch (...) {
        Poco::Logger& logger = matcherLogger();
        if (logger.error())
            logError(logger, "Matcher function raised an unknown exception", __LINE__);
    }
    return false;
}

FunctionMatchersFactory& FunctionMatchersFactory::instance()
{
    // Never destroyed: matchers may be asked while static objects go away.
    static FunctionMatchersFactory* registry = new FunctionMatchersFactory;
    return *registry;
}

void FunctionMatchersFactory::createMatcher(const std::string& name, FunctionMatcherBase* prototype)
{
    // Owning the prototype first means it is released even if inserting into the map throws. A
    // later prototype under a name already present replaces the earlier one, and the map drops its
    // hold on that earlier one.
    std::shared_ptr<FunctionMatcherBase> owned(prototype); // deletes it should the map throw
    _prototypes[name] = owned;
}

void FunctionMatchersFactory::createMatcherInstances()
{
    // Every prototype starts with FunctionMatcherBase::kPriority, and clones carry over the
    // priority their prototype holds.
    createMatcher("SCONS", new AutogeneratedFunctionMatcher_scons(FunctionMatcherBase::kPriority));
    createMatcher("Jenkins (Master, Java package)",
                  new AutogeneratedFunctionMatcher_jenkins__master__java_package_(FunctionMatcherBase::kPriority));
    createMatcher("Jenkins/Hudson (Slave, Java package)",
                  new AutogeneratedFunctionMatcher_jenkins_hudson__slave__java_package_(FunctionMatcherBase::kPriority));
    createMatcher(
        "Jenkins/Hudson (Slave, Java Web Start)",
        new AutogeneratedFunctionMatcher_jenkins_hudson__slave__java_web_start_(FunctionMatcherBase::kPriority));
}

FunctionMatcherBase* FunctionMatchersFactory::cloneMatcher(const std::string& name) const
{
    const auto found = _prototypes.find(name);
    // An unknown name gives nullptr; otherwise clone makes a fresh object that the caller must
    // delete, so the shared prototype itself is never handed out.
    return found == _prototypes.end() ? nullptr : found->second->clone();
}

FunctionMatcherBase* AutogeneratedFunctionMatcher_scons::clone() const
{
    return new AutogeneratedFunctionMatcher_scons(_priority);
}

bool AutogeneratedFunctionMatcher_scons::matches(ProcessInformationRef info) const
{
    // contains is an exact substring test through std::string::find. For example, exe "python3"
    // with command line "python3 /usr/bin/scons -j8" matches.
    return info.exeName.startsWith("python") && info.commandLine.contains("scons");
}

FunctionMatcherBase* AutogeneratedFunctionMatcher_jenkins__master__java_package_::clone() const
{
    return new AutogeneratedFunctionMatcher_jenkins__master__java_package_(_priority);
}

bool AutogeneratedFunctionMatcher_jenkins__master__java_package_::matches(ProcessInformationRef info) const
{
    // "javaw" also begins with "java", so a javaw process whose command line holds "jenkins.war"
    // matches here as well.
    return info.exeName.startsWith("java") && info.commandLine.contains("jenkins.war");
}

FunctionMatcherBase* AutogeneratedFunctionMatcher_jenkins_hudson__slave__java_package_::clone() const
{
    return new AutogeneratedFunctionMatcher_jenkins_hudson__slave__java_package_(_priority);
}

bool AutogeneratedFunctionMatcher_jenkins_hudson__slave__java_package_::matches(ProcessInformationRef info) const
{
    return info.exeName.startsWith("java") && info.commandLine.contains("slave.jar");
}

FunctionMatcherBase* AutogeneratedFunctionMatcher_jenkins_hudson__slave__java_web_start_::clone() const
{
    return new AutogeneratedFunctionMatcher_jenkins_hudson__slave__java_web_start_(_priority);
}

bool AutogeneratedFunctionMatcher_jenkins_hudson__slave__java_web_start_::matches(ProcessInformationRef info) const
{
    // This needs both the "javaw" prefix and "slave-agent.jnlp" on the command line; a plain
    // "java" executable fails the prefix test.
    return info.exeName.startsWith("javaw") && info.commandLine.contains("slave-agent.jnlp");
}

} // namespace kestrin
} // namespace tarvo
