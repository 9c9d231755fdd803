#include "CommandLineParser.h"

#include "ExceptionLogger.h"
#include "KsUtils.h"
#include "LogRecord.h"
#include "ResponseFileText.h"

#include <Poco/Logger.h>

#include <stdexcept>

namespace tarvo {
namespace kestrin {

namespace {

const char* const kLogSourcePath = "foundation/common/CommandLineParser";

Poco::Logger& logger()
{
    static Poco::Logger& instance = Poco::Logger::get("CommandLineParser");
    return instance;
}

// Definitions and include directories: the value of each prefix, glued to
// it or the next argument, in the order of the prefixes, then of the line;
// each prefix and its value leave the arguments.
void takeSwitchArguments(std::vector<std::string>& arguments, const std::set<std::string>& prefixes,
                         std::vector<std::string>& into)
{
    for (const auto& prefix : prefixes) {
        if (prefix.empty())
            continue;
        std::vector<std::string> left;
        left.reserve(arguments.size());
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            const std::string& argument = arguments[i];
            if (argument == prefix)
                into.push_back(i + 1 < arguments.size() ? arguments[++i] : std::string());
            else if (core::utils::startsWith(argument, prefix))
                into.push_back(argument.substr(prefix.size()));
            else
                left.push_back(argument);
        }
        arguments.swap(left);
    }
}

bool startsWithAny(const std::string& argument, const std::set<std::string>& prefixes)
{
    for (const auto& prefix : prefixes)
        if (!prefix.empty() && core::utils::startsWith(argument, prefix))
            return true;
    return false;
}

// A C or C++ source's name: it ends with .c, .cc, .cp, .cpp, .cxx, .c++ (and
// the like), holds none of the characters that mark another kind of
// argument (a drive's colon at its start aside), and is no option.
bool isSourceName(const std::string& argument)
{
    const std::string::size_type dot = argument.rfind(".c");
    if (dot == std::string::npos || dot == 0 || argument.size() - dot > 4 || argument[0] == '-')
        return false;
    for (std::string::size_type i = dot + 2; i < argument.size(); ++i)
        if (argument[i] != 'c' && argument[i] != 'p' && argument[i] != 'x' && argument[i] != '+')
            return false;
    const std::string::size_type start = argument.size() > 2 && argument[1] == ':' ? 2 : 0;
    return argument.find_first_of(":;*<>#?!", start) >= dot;
}

} // namespace

CommandLineParser::CommandLineParser(std::shared_ptr<TTraits> traits)
    : traits(std::move(traits))
{
    if (!this->traits)
        throw std::invalid_argument("Command-line parser needs the traits of a tool");
}

CommandLineParser::~CommandLineParser() = default;

bool CommandLineParser::parse(const std::string& commandLine)
{
    bool definesDone = false;
    bool includesDone = false;
    bool sourcesDone = false;
    const auto failed = [&](std::exception* caught) {
        reportFailure(definesDone, includesDone, sourcesDone, caught ? caught->what() : "NO DETAILS");
        return false;
    };
    return guarded(failed, [&] {
        std::vector<std::string> arguments = responseFileArguments(commandLine);
        definesDone = parseDefines(arguments);
        includesDone = parseIncludes(arguments);
        sourcesDone = parseSourceUnits(arguments);
        stripIgnoredSwitch(arguments);
        extractOptions(arguments);
        return true;
    });
}

void CommandLineParser::reportFailure(bool definesDone, bool includesDone, bool sourcesDone,
                                      const std::string& details) const
{
    // Names the first step that did not end well; empty when the first three did.
    std::string stage;
    if (!definesDone)
        stage = "[Definition Parse]";
    else if (!includesDone)
        stage = "[Include dirs Parse]";
    else if (!sourcesDone)
        stage = "[Source units extract Parse]";
    KS_LOG_ERROR(logger(),
                 "Standard C++ exception raised while parsing command line;traits name: %s, "
                 "parse stage: %s, details: '%s'",
                 traits->name, stage, details);
}

bool CommandLineParser::parseDefines(std::vector<std::string>& arguments)
{
    takeSwitchArguments(arguments, traits->definitionsPrefixes, defines);
    return true;
}

bool CommandLineParser::parseIncludes(std::vector<std::string>& arguments)
{
    takeSwitchArguments(arguments, traits->includePrefixes, includes);
    return true;
}

bool CommandLineParser::parseSourceUnits(std::vector<std::string>& arguments)
{
    // The listed extensions only decide whether the step runs; which names
    // count as sources is fixed by isSourceName.
    if (traits->sourceExtensions.empty())
        return false;
    std::vector<std::string> left;
    left.reserve(arguments.size());
    for (std::string& argument : arguments)
        (isSourceName(argument) ? sourceUnits : left).push_back(std::move(argument));
    arguments.swap(left);
    return true;
}

bool CommandLineParser::stripIgnoredSwitch(std::vector<std::string>& arguments)
{
    for (const auto& switchName : traits->ignoredSwitches) {
        // An empty entry would match everywhere and take every argument.
        if (switchName.empty())
            continue;
        // The switch goes with its value: glued to it, or the next argument
        // unless that is a switch itself.
        std::vector<std::string> left;
        left.reserve(arguments.size());
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            const std::string& argument = arguments[i];
            if (argument == switchName) {
                if (i + 1 < arguments.size() && !startsWithAny(arguments[i + 1], traits->switchPrefixes))
                    ++i;
            } else if (!core::utils::startsWith(argument, switchName)) {
                left.push_back(argument);
            }
        }
        arguments.swap(left);
    }
    return true;
}

bool CommandLineParser::extractOptions(std::vector<std::string>& arguments)
{
    // Whole arguments only: no word of a name becomes an option.
    for (const auto& argument : arguments)
        for (const auto& prefix : traits->switchPrefixes)
            if (core::utils::startsWith(argument, prefix))
                options.push_back(argument);
    return true;
}

} // namespace kestrin
} // namespace tarvo
