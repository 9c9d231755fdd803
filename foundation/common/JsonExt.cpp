/*
 * Extends JsonCpp values with a recursive merge, a deep copy whose strings are rewritten, an
 * indented text rendering and debugging dumps to disk. All dumps of one process share a folder
 * named from a run stamp taken on the first dump. A process-wide counter numbers their files, so
 * their order is kept and their names never clash.
 */
#include "JsonExt.h"

#include "LogRecord.h"

#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/LocalDateTime.h>
#include <Poco/Logger.h>
#include <Poco/Mutex.h>
#include <Poco/Path.h>

#include <atomic>

namespace tarvo {
namespace kestrin {
namespace core {

namespace {

const char* const kLogSourcePath = "foundation/common/JsonExt";
const std::string kDumpExtension = ".json";

Poco::FastMutex runStampMutex;
std::string runStamp;
std::atomic<int> dumpCounter(0);

// The stamp is formatted from local time once, under the mutex, so every later dump of the process
// uses the same folder, even from other threads.
std::string getRunStamp()
{
    Poco::FastMutex::ScopedLock lock(runStampMutex);
    if (runStamp.empty())
        runStamp = Poco::DateTimeFormatter::format(Poco::LocalDateTime(), "%Y%m%e_%H%M%S_%i");
    return runStamp;
}

bool isScalar(const Json::Value& value)
{
    return !value.isArray() && !value.isObject();
}

// JsonCpp 1.9.5 turns numbers into text silently; the text form takes only
// what reads as text (strings, null, booleans).
std::string elementText(const Json::Value& element)
{
    // Numbers, arrays and objects throw a JsonCpp logic error, which jsonToText does not catch;
    // strings, null and booleans are converted.
    if (element.isNumeric() || element.isArray() || element.isObject())
        Json::throwLogicError("Type is not convertible to string");
    return element.asString();
}

} // namespace

JsonException::JsonException(const char* message)
    : _message(message)
{
}

JsonException::~JsonException() = default;

const char* JsonException::what() const noexcept
{
    return _message.c_str();
}

void jmerge(Json::Value& destination, const Json::Value& source, MergePolicy policy)
{
    // A null source does nothing, even when destination is not an object. Otherwise destination
    // may be null, and operator[] turns it into an object.
    if (source.isNull())
        return;
    if (!source.isObject() || !(destination.isObject() || destination.isNull()))
        throw JsonException("incompatible types");
    for (auto member = source.begin(); member != source.end(); ++member) {
        const std::string name = member.name();
        if (!destination.isMember(name)) {
            destination[name] = *member;
            continue;
        }
        Json::Value& existing = destination[name];
        // Types are compared exactly, so intValue against uintValue, or null against a string,
        // throws even where the values could convert.
        if (existing.type() != member->type())
            throw JsonException("incompatible types");
        if (member->isArray()) {
            for (const Json::Value& element : *member)
                existing.append(element);
        } else if (member->isObject()) {
            jmerge(existing, *member, policy);
        } else if (isScalar(*member)) {
            if (policy == kOverwrite)
                existing = *member;
            else if (policy == kRewriteProhibited)
                throw JsonException("rewriting prohibited");
        }
    }
}

Json::Value withTextsChanged(const Json::Value& value, const std::function<std::string(const std::string&)>& change)
{
    if (value.isString())
        return change(value.asString());
    if (value.isArray()) {
        Json::Value copy(Json::arrayValue);
        for (const Json::Value& element : value)
            copy.append(withTextsChanged(element, change));
        return copy;
    }
    if (value.isObject()) {
        Json::Value copy(Json::objectValue);
        for (auto member = value.begin(); member != value.end(); ++member)
            copy[change(member.name())] = withTextsChanged(*member, change);
        return copy;
    }
    return value;
}

std::string jsonToText(const Json::Value& value, unsigned int level)
{
    std::string text;
    if (!value.isObject())
        return text;
    // Two spaces per level. For example, at level 0 {"n":"x","t":{"v":3}} renders "n: x", then
    // "t", then a line of 27 '=', then "  v: 3".
    const std::string indent(2 * static_cast<std::size_t>(level), ' ');
    for (auto member = value.begin(); member != value.end(); ++member) {
        const std::string name = member.name();
        switch (member->type()) {
        case Json::stringValue:
            text += indent + name + ": " + member->asString() + "\n";
            break;
        case Json::intValue:
            text += indent + name + ": " + std::to_string(member->asLargestInt()) + "\n";
            break;
        case Json::arrayValue: {
            text += indent + name + ": [";
            const Json::ArrayIndex size = member->size();
            for (Json::ArrayIndex i = 0; i < size; ++i)
                text += elementText((*member)[i]) + (i + 1 < size ? "," : "]");
            text += "\n";
            break;
        }
        case Json::objectValue:
            text += indent + name + "\n" + indent + std::string(27, '=') + "\n" + indent +
                    jsonToText(*member, level + 1);
            break;
        // Unsigned, real, boolean and null members are left out of the text.
        default:
            break;
        }
    }
    return text;
}

void jdump(const Json::Value& value, const std::string& name, bool skip)
{
    if (skip)
        return;
    try {
        // The path is relative to the working directory, and its folders are created as needed on
        // every dump.
        Poco::Path folder("./dumps/" + getRunStamp());
        folder.makeDirectory();
        folder.makeAbsolute();
        Poco::File(folder).createDirectories();

        // Post-increment on the atomic gives each call its own number, starting at 0, even when
        // threads dump at the same time.
        const int number = dumpCounter++;
        Poco::Path file(folder);
        file.setFileName(std::to_string(number) + name + kDumpExtension);
        Poco::FileOutputStream stream(file.toString());
        // A UTF-8 byte order mark comes before the styled JSON.
        stream << "\xEF\xBB\xBF" << value.toStyledString();
        stream.close();
        // Checking the stream after close catches a write or flush failure that raised nothing and
        // turns it into an exception for the handler below.
        if (!stream)
            throw Poco::WriteFileException(file.toString());
    } catch (const std::exception& exception) {
        Poco::Logger& logger = Poco::Logger::get("JsonExt");
        KS_LOG_ERROR(logger, "failed to dump json; error: %s", std::string(exception.what()));
    }
}

} // namespace core
} // namespace kestrin
} // namespace tarvo
