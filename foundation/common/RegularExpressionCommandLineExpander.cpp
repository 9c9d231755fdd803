#include "RegularExpressionCommandLineExpander.h"

#include "KsUtils.h"
#include "RegularExpression.h"

#include <Poco/Format.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <exception>

namespace tarvo {
namespace kestrin {

namespace {

const char* const kSourceFile = "foundation/common/RegularExpressionCommandLineExpander";
const char* const kSeparators = "\t\n \r";

void logError(const std::string& text, int line)
{
    Poco::Logger& logger = Poco::Logger::get("RegularExpressionCommandLineExpander");
    logger.log(Poco::Message(logger.name(), text, Poco::Message::PRIO_ERROR, kSourceFile, line));
}

bool errorsLogged()
{
    return Poco::Logger::get("RegularExpressionCommandLineExpander").error();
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
    try {
        std::string::size_type position = 0; // start of the text not yet split
        std::string::size_type searchFrom = 0;
        RegularExpression::Match match;
        while (searchFrom <= commandLine.size() && expression.match(commandLine, searchFrom, match, 0) > 0) {
            // An empty match names no file and would be found again at the
            // same place forever: look further on.
            if (match.length == 0) {
                searchFrom = match.offset + 1;
                continue;
            }
            found = true;
            core::utils::tokenizeStringV2(commandLine.substr(position, match.offset - position), '"', tokens,
                                          kSeparators);
            rspTokenIndexes.push_back(static_cast<unsigned int>(tokens.size()));
            tokens.push_back(commandLine.substr(match.offset, match.length));
            position = searchFrom = match.offset + match.length;
        }
        core::utils::tokenizeStringV2(commandLine.substr(position), '"', tokens, kSeparators);
    } catch (const RegularExpressionException& exception) {
        if (errorsLogged())
            logError(Poco::format("RegExp error in RegularExpressionCommandLineExpander::findRspTokens: '%s'",
                                  std::string(exception.what())),
                     __LINE__);
    } catch (const std::exception& exception) {
        if (errorsLogged())
            logError(Poco::format("STD exception in RegularExpressionCommandLineExpander::findRspTokens: '%s'",
                                  std::string(exception.what())),
                     __LINE__);
    } catch (...) {
        if (errorsLogged())
            logError("Regular expression error RegularExpressionCommandLineExpander::findRspTokens", __LINE__);
    }
    return found;
}

} // namespace kestrin
} // namespace tarvo
