/*
 * Implements the helpers declared with the library's exchange types: the result-code tests, the
 * two validators, which report through an optional error string, and the log-level filter.
 */
#include "KSLibTypes.h"

#include "EmailValidator.h"
#include "ErrorCode.h"
#include "ExceptionLogger.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/String.h>

namespace tarvo {
namespace kestrin {

namespace {

// Lets every validator take a null error pointer and skip the message.
void setError(std::string* error, const char* text)
{
    if (error)
        *error = text;
}

} // namespace

bool isSuccess(KSResult result)
{
    // Masks off bit 1 only: 0 and 2 give zero and succeed, while 3 leaves 1 and fails.
    return (result & ~KSResult(2)) == 0;
}

bool isFailure(KSResult result)
{
    return !isSuccess(result);
}

bool isLateMonitorStop(KSResult result)
{
    return result == core::error::kMonitorStopTimedOut;
}

bool Questionnaire::validate(std::string* error) const
{
    // Only these four fields must be non-empty; virtualMachine and spare are not checked.
    if (companyName.empty() || companyLocation.empty() || contactName.empty() || country.empty()) {
        setError(error, "One or several of data fields are empty");
        return false;
    }
    if (!email::validateAddress(contactEmail)) {
        setError(error, "Invalid email.");
        return false;
    }
    return true;
}

bool ProjectFile::validate(std::string* error) const
{
    if (path.empty()) {
        setError(error, "Path is not set");
        // An empty path returns true, though a message is still written.
        return true;
    }
    static const char* const kFunction = "bool tarvo::kestrin::ProjectFile::validate(std::string*) const";
    try {
        Poco::File file(path);
        // A path Poco::File cannot handle makes these calls throw; both handlers below log the
        // exception and fall through to return false.
        if (!file.exists()) {
            setError(error, "Specified location does not exist");
            return false;
        }
        if (!file.isFile()) {
            setError(error, "Specified location exists but is not a file");
            return false;
        }
        setError(error, "Success");
        return true;
    } catch (Poco::Exception& e) {
        setError(error, "Bad path format");
        logExceptionInfo(e, Poco::Logger::get("KSLib"), kFunction);
    } catch (std::exception& e) {
        setError(error, "Unknown exception");
        logExceptionInfo(e, Poco::Logger::get("KSLib"), kFunction);
    }
    return false;
}

std::string acceptedLogLevel(const std::string& level)
{
    // Compared without regard to case but returned unchanged: "DEBUG" comes back as "DEBUG", and
    // an empty level as "none".
    for (const char* accepted : {"warning", "debug", "error", "trace", "information"}) {
        if (Poco::icompare(level, std::string(accepted)) == 0)
            return level;
    }
    return "none";
}

} // namespace kestrin
} // namespace tarvo
