#include "CommandLineParser.h"

#include "CommandLineTools.h"
#include "ExceptionLogger.h"
#include "LogRecord.h"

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

// Definitions and include directories: each prefix's arguments are collected,
// then the prefix and its arguments leave the copy.
void takeSwitchArguments(std::string& commandLine, const std::set<std::string>& prefixes,
                         std::vector<std::string>& into)
{
    for (const auto& prefix : prefixes) {
        if (prefix.empty())
            continue;
        if (CommandLineTools::extractSwitchArguments(commandLine, prefix, into))
            commandLine = CommandLineTools::stripSwitchOccurrences(commandLine, prefix);
    }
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
    std::string copy = commandLine;
    bool definesDone = false;
    bool includesDone = false;
    bool sourcesDone = false;
    const auto failed = [&](std::exception* caught) {
        reportFailure(definesDone, includesDone, sourcesDone, caught ? caught->what() : "NO DETAILS");
        return false;
    };
    return guarded(failed, [&] {
        definesDone = parseDefines(copy);
        includesDone = parseIncludes(copy);
        sourcesDone = parseSourceUnits(copy);
        stripIgnoredSwitch(copy);
        extractOptions(copy);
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

bool CommandLineParser::parseDefines(std::string& commandLine)
{
    takeSwitchArguments(commandLine, traits->definitionsPrefixes, defines);
    return true;
}

bool CommandLineParser::parseIncludes(std::string& commandLine)
{
    takeSwitchArguments(commandLine, traits->includePrefixes, includes);
    return true;
}

bool CommandLineParser::parseSourceUnits(std::string& commandLine)
{
    // The listed extensions only decide whether the step runs; which names
    // count as sources is fixed by the source-file expression.
    if (traits->sourceExtensions.empty())
        return false;
    return CommandLineTools::extractSourceFiles(commandLine, sourceUnits);
}

bool CommandLineParser::stripIgnoredSwitch(std::string& commandLine)
{
    const std::vector<std::string> prefixes(traits->switchPrefixes.begin(), traits->switchPrefixes.end());
    for (const auto& switchName : traits->ignoredSwitches) {
        // An empty entry would match everywhere and wipe the whole line.
        if (switchName.empty())
            continue;
        commandLine = CommandLineTools::stripSwitchOccurrences(commandLine, switchName, prefixes);
    }
    return true;
}

bool CommandLineParser::extractOptions(std::string& commandLine)
{
    const std::vector<std::string> prefixes(traits->switchPrefixes.begin(), traits->switchPrefixes.end());
    CommandLineTools::trimAllExceptOptions(commandLine, prefixes, options, nullptr);
    return true;
}

} // namespace kestrin
} // namespace tarvo
