#include "RegularExpressionCommandLineExpander.h"

#include "CompiledExpressions.h"
#include "ExceptionLogger.h"
#include "KsUtils.h"
#include "LogRecord.h"
#include "RegularExpression.h"
#include "ResponseFileText.h"

#include <Poco/Logger.h>

#include <exception>

namespace tarvo {
namespace kestrin {

namespace {

const char* const kLogSourcePath = "foundation/common/RegularExpressionCommandLineExpander";

Poco::Logger& expanderLogger()
{
    return Poco::Logger::get("RegularExpressionCommandLineExpander");
}

// Whatever stopped the split is logged; the tokens found so far stand.
void logTokenizingFailure(std::exception* caught)
{
    if (dynamic_cast<RegularExpressionException*>(caught))
        KS_LOG_ERROR(expanderLogger(),
                     "RegExp error in RegularExpressionCommandLineExpander::findRspTokens: '%s'",
                     std::string(caught->what()));
    else if (caught)
        KS_LOG_ERROR(expanderLogger(),
                     "STD exception in RegularExpressionCommandLineExpander::findRspTokens: '%s'",
                     std::string(caught->what()));
    else
        KS_LOG_ERROR(expanderLogger(), "Regular expression error RegularExpressionCommandLineExpander::findRspTokens");
}

} // namespace

RegularExpressionCommandLineExpander::RegularExpressionCommandLineExpander(const std::string& pattern)
    : _rspRegExp(pattern)
{
}

CommandLineExpander* RegularExpressionCommandLineExpander::clone() const
{
    return new RegularExpressionCommandLineExpander(*this);
}

bool RegularExpressionCommandLineExpander::findRspTokens(const std::string& commandLine,
                                                         std::vector<std::string>& tokens,
                                                         std::vector<unsigned int>& rspTokenIndexes) const
{
    const RegularExpression expression(_rspRegExp, 0, true);
    bool found = false;
    bool completed = false;
    guarded(logTokenizingFailure, [&] {
        // Matched within each argument, never across two: a name another
        // user chose with blanks in it names no file of its own.
        for (const std::string& argument : responseFileArguments(commandLine)) {
            std::string::size_type position = 0; // start of the text not yet taken
            std::string::size_type searchFrom = 0;
            RegularExpression::Match match;
            while (searchFrom <= argument.size() && expression.match(argument, searchFrom, match, 0) > 0) {
                // An empty match names no file and would be found again at
                // the same place forever: look further on.
                if (match.length == 0) {
                    searchFrom = match.offset + 1;
                    continue;
                }
                found = true;
                if (match.offset > position)
                    tokens.push_back(argument.substr(position, match.offset - position));
                rspTokenIndexes.push_back(static_cast<unsigned int>(tokens.size()));
                tokens.push_back(argument.substr(match.offset, match.length));
                position = searchFrom = match.offset + match.length;
            }
            // An empty argument stays one.
            if (position < argument.size() || argument.empty())
                tokens.push_back(argument.substr(position));
        }
        completed = true;
    });
    return found && completed;
}

CommandLineExpander::Nested RegularExpressionCommandLineExpander::nestedReference(const std::string& argument,
                                                                                 std::string& name) const
{
    Nested nested = Nested::kNone;
    guarded(logTokenizingFailure, [&] {
        // Asked of every argument of every file: compiled once, not per call.
        const auto expression = compiledExpression(_rspRegExp, 0);
        RegularExpression::Match match;
        std::string::size_type searchFrom = 0;
        while (searchFrom <= argument.size() && expression->match(argument, searchFrom, match, 0) > 0) {
            if (match.length > 0) {
                name = argument.substr(match.offset, match.length);
                nested = Nested::kNamed;
                return;
            }
            searchFrom = match.offset + 1;
        }
    });
    return nested;
}

} // namespace kestrin
} // namespace tarvo
