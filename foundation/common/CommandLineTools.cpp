#include "CommandLineTools.h"

#include "CompiledExpressions.h"
#include "KsUtils.h"
#include "LogRecord.h"
#include "RegularFileReader.h"

#include <Poco/Logger.h>

#include <pcre.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace tarvo {
namespace kestrin {

// The bare form may start only where a name can start (not inside a longer run
// of name characters), so a long token without a source name is scanned once
// instead of once per character; the extension must be followed by white
// space, a quote or the end.
const std::string kReSourceFile =
    R"((?:["'])((\S\:)?(\.{1,2})?[\w\s\/\\]+\.c[cpx\+]{0,2}["']\s?))"
    R"(|(?<![^"\s\:\;\*\<\>\#\?\!])((\S\:)?(\.{1,2})?[^"\s\:\;\*\<\>\#\?\!]+\.c[cpx\+]{0,2}(?![^\s"'])\s?))";

namespace {

// Room reserved for the lines of a file head is only a hint; a huge count
// must not turn into a huge allocation before anything is read.
const unsigned kMaxReservedLines = 1024;

// Files are named by other users' processes: a head is what the lines of a
// source file's top may take, a whole file what a source may reasonably be.
const std::size_t kMaxHeadBytes = 1024 * 1024;
const std::size_t kMaxWholeFileBytes = 16 * 1024 * 1024;

const char* const kPlaceholder = "777";
const char* const kFilesOfExtension = R"([^\s]*\.777\s)";
const char* const kSingleSwitch = R"(\s777\s)";
const char* const kQuotedSwitch = R"("777\s?[^"]*")";
const char* const kQuotedArgument = R"(\s?"[^"]*")";
const char* const kPlainArgument = R"(\s?[^\s]*)";
// A switch counts only where a token starts: at the start or after white space.
const char* const kTokenStart = R"((?<!\S))";

const char* const kLogSourcePath = "foundation/common/CommandLineTools";

Poco::Logger& logger()
{
    static Poco::Logger& instance = Poco::Logger::get("CommandLineTools");
    return instance;
}

std::string fill(const char* pattern, const std::string& value)
{
    return CommandLineTools::replaceByRegexp(pattern, kPlaceholder, value);
}

std::string dropLeading(const std::string& text, std::string::size_type count)
{
    return count < text.size() ? text.substr(count) : std::string();
}

// Up to n lines that end with a line feed; false when a read fails other
// than by reaching the end (a last line without its line feed is not a line).
template <typename Char>
bool readLines(std::basic_istream<Char>& in, std::vector<std::basic_string<Char>>& lines, unsigned n)
{
    for (unsigned i = 0; i < n; ++i) {
        std::basic_string<Char> line;
        std::getline(in, line);
        if (in.eof())
            return true;
        if (in.fail())
            return false;
        lines.push_back(line);
    }
    return true;
}

template <typename Char>
std::basic_string<Char> joinNonEmpty(const std::vector<std::basic_string<Char>>& lines,
                                     const std::basic_string<Char>& separator)
{
    std::basic_string<Char> result;
    for (const auto& line : lines) {
        if (!result.empty() && !line.empty())
            result += separator;
        result += line;
    }
    return result;
}

} // namespace

std::string CommandLineTools::trim(const std::string& text, const std::string& set)
{
    const auto first = text.find_first_not_of(set);
    if (first == std::string::npos)
        return std::string();
    const auto last = text.find_last_not_of(set);
    return text.substr(first, last - first + 1);
}

std::string CommandLineTools::normalize(const std::string& text, const std::string& set,
                                        const std::string& replacement)
{
    std::string result = trim(text, set);
    auto position = result.find_first_of(set);
    while (position != std::string::npos) {
        auto end = result.find_first_not_of(set, position);
        if (end == std::string::npos)
            end = result.size();
        result.replace(position, end - position, replacement);
        position = result.find_first_of(set, position + replacement.size());
    }
    return result;
}

std::string CommandLineTools::getTextBetween(const std::string& text, const std::string& openers,
                                             const std::string& closers)
{
    const std::string trimmed = trim(text, " \t");
    const auto opener = trimmed.find_first_of(openers);
    if (opener == std::string::npos)
        return std::string();
    const auto closer = trimmed.find_last_of(closers);
    if (closer == std::string::npos || closer == 0)
        return std::string();
    if (closer <= opener)
        return trimmed.substr(opener + 1);
    return trimmed.substr(opener + 1, closer - opener - 1);
}

std::string CommandLineTools::replaceByRegexp(const std::string& text, const std::string& pattern,
                                              const std::string& replacement)
{
    std::string result = text;
    try {
        compiledExpression(pattern, 0)->subst(result, 0, replacement, RegularExpression::RE_GLOBAL);
    } catch (const RegularExpressionException&) {
        return text;
    }
    return result;
}

std::string CommandLineTools::stripFilesByExtension(const std::string& text, const std::string& extension)
{
    return replaceByRegexp(text + " ", fill(kFilesOfExtension, extension), "");
}

std::string CommandLineTools::stripSourceFiles(const std::string& text)
{
    return replaceByRegexp(text + " ", kReSourceFile, "");
}

std::string CommandLineTools::stripSwitchOccurrences(const std::string& text, const std::string& switchName)
{
    return replaceByRegexp(replaceByRegexp(text, switchName + kQuotedArgument, ""), switchName + kPlainArgument, "");
}

std::string CommandLineTools::stripSingleSwitch(const std::string& text, const std::string& switchName)
{
    return replaceByRegexp(" " + text + " ", fill(kSingleSwitch, switchName), " ");
}

std::string CommandLineTools::stripSingleSwitches(const std::string& text,
                                                  const std::vector<std::string>& switches)
{
    std::string result = text;
    for (const auto& switchName : switches)
        result = stripSingleSwitch(result, switchName);
    return result;
}

bool CommandLineTools::containsRegexpMatch(const std::string& text, const std::string& pattern)
{
    try {
        std::string found;
        compiledExpression(pattern, 0)->extract(text, found, 0);
        return !found.empty();
    } catch (const RegularExpressionException&) {
        return false;
    }
}

std::string CommandLineTools::removeLineBreaks(const std::string& text)
{
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        if (c == '\r')
            continue;
        result += c == '\n' ? ' ' : c;
    }
    return result;
}

bool CommandLineTools::readFileHead(const std::string& path, std::vector<std::string>& lines, unsigned n)
{
    std::string head;
    if (!core::utils::readRegularFile(path, head, n == 0 ? 0 : kMaxHeadBytes, n))
        return false;
    lines.reserve(std::min(n, kMaxReservedLines));
    std::istringstream in(head);
    return readLines(in, lines, n);
}

std::string CommandLineTools::readFileHead(const std::string& path, unsigned n, const std::string& separator)
{
    std::vector<std::string> lines;
    if (!readFileHead(path, lines, n))
        return std::string();
    return joinNonEmpty(lines, separator);
}

std::string CommandLineTools::readFileHead(const std::string& path, const ProcessCredentials& reader, unsigned n,
                                           const std::string& separator)
{
    std::string head;
    if (!core::utils::readRegularFile(path, reader, head, n == 0 ? 0 : kMaxHeadBytes, n))
        return std::string();
    std::vector<std::string> lines;
    lines.reserve(std::min(n, kMaxReservedLines));
    std::istringstream in(head);
    if (!readLines(in, lines, n))
        return std::string();
    return joinNonEmpty(lines, separator);
}

bool CommandLineTools::readFileHeadWide(const std::string& path, std::vector<std::wstring>& lines, unsigned n)
{
    lines.reserve(std::min(n, kMaxReservedLines));
    std::wifstream in(path);
    if (!in.is_open())
        return false;
    return readLines(in, lines, n);
}

std::wstring CommandLineTools::readFileHeadWide(const std::string& path, unsigned n,
                                                const std::wstring& separator)
{
    std::vector<std::wstring> lines;
    if (!readFileHeadWide(path, lines, n))
        return std::wstring();
    return joinNonEmpty(lines, separator);
}

bool CommandLineTools::readFileIntoString(const std::string& path, std::string& text)
{
    std::string content;
    bool complete = false;
    if (!core::utils::readRegularFile(path, content, kMaxWholeFileBytes, 0, &complete) || !complete)
        return false;
    text.swap(content);
    return true;
}

bool CommandLineTools::readFileIntoStringWide(const std::string& path, std::wstring& text)
{
    std::wifstream in(path);
    if (!in.is_open())
        return false;
    text.assign(std::istreambuf_iterator<wchar_t>(in), std::istreambuf_iterator<wchar_t>());
    return true;
}

void CommandLineTools::trimAllExceptOptions(const std::string& text, const std::vector<std::string>& prefixes,
                                            std::vector<std::string>& options,
                                            std::vector<std::string>* others)
{
    std::vector<std::string> tokens;
    core::utils::tokenizeStringV2(text, '"', tokens, " \t\n,");
    for (const auto& token : tokens) {
        for (const auto& prefix : prefixes) {
            if (core::utils::startsWith(token, prefix))
                options.push_back(token);
            else if (others != nullptr)
                others->push_back(token);
        }
    }
}

bool CommandLineTools::extractByRegexp(const std::string& text, const std::string& pattern,
                                       std::vector<std::string>& matches, int options)
{
    try {
        const auto expression = compiledExpression(pattern, static_cast<long long>(options));
        const bool utf8 = (options & PCRE_UTF8) != 0;
        // Each search takes the text behind the last match as its whole
        // subject: an anchor or a look-behind sees the text start there. The
        // text is walked once, its start advanced and nothing copied; UTF-8
        // is checked by the first search only, as every later start is a
        // character's.
        long long matchOptions = 0;
        std::string::size_type start = 0;
        while (start <= text.size()) {
            const char* const rest = text.data() + start;
            const std::string::size_type restSize = text.size() - start;
            RegularExpression::Match found;
            const int matched = expression->matchBytes(rest, restSize, found, matchOptions);
            matchOptions = PCRE_NO_UTF8_CHECK;
            if (matched == 0)
                break;
            if (found.length > 0) {
                // Trimmed of blanks and tabs where it stands: one copy per match.
                std::string::size_type begin = found.offset;
                std::string::size_type end = found.offset + found.length;
                while (begin < end && (rest[begin] == ' ' || rest[begin] == '\t'))
                    ++begin;
                while (end > begin && (rest[end - 1] == ' ' || rest[end - 1] == '\t'))
                    --end;
                matches.emplace_back(rest + begin, end - begin);
                start += found.offset + found.length;
                continue;
            }
            // An empty match records nothing; go on behind that place, by a
            // whole character when the subject is read as UTF-8.
            std::string::size_type next = found.offset + 1;
            if (next > restSize)
                break;
            while (utf8 && next < restSize && (static_cast<unsigned char>(rest[next]) & 0xC0) == 0x80)
                ++next;
            start += next;
        }
    } catch (const RegularExpressionException& e) {
        KS_LOG_ERROR(logger(),
                     "Exception occured while tried to extract values by regexp; description: '%s'",
                     std::string(e.what()));
        return false;
    }
    return true;
}

bool CommandLineTools::extractFilesByExtension(const std::string& text, const std::string& extension,
                                               std::vector<std::string>& files)
{
    return extractByRegexp(text + " ", fill(kFilesOfExtension, extension), files, 0);
}

bool CommandLineTools::extractSourceFiles(const std::string& text, std::vector<std::string>& files)
{
    // One byte that is not UTF-8 must not cost the other names of the line:
    // such a line is matched byte by byte.
    const int options = core::utils::isValidUtf8(text) ? PCRE_UTF8 | PCRE_UCP : 0;
    if (!extractByRegexp(text + " ", kReSourceFile, files, options))
        return false;
    for (auto& file : files)
        file = trim(file, "\"' \t\r\n");
    return true;
}

bool CommandLineTools::extractSwitchArguments(const std::string& text, const std::string& switchName,
                                              std::vector<std::string>& arguments)
{
    std::string work = text;
    const auto length = switchName.size();

    // Switch and argument together inside double quotes.
    const std::string quotedWhole = kTokenStart + fill(kQuotedSwitch, switchName);
    std::vector<std::string> found;
    if (!extractByRegexp(work, quotedWhole, found, 0))
        return false;
    for (const auto& match : found)
        arguments.push_back(dropLeading(trim(match, " \""), length));
    work = replaceByRegexp(work, quotedWhole, "");

    // Switch followed by a quoted argument.
    const std::string quotedArgument = kTokenStart + switchName + kQuotedArgument;
    found.clear();
    if (!extractByRegexp(work, quotedArgument, found, 0))
        return false;
    for (const auto& match : found)
        arguments.push_back(trim(dropLeading(match, length), " \""));
    work = replaceByRegexp(work, quotedArgument, "");

    // Switch followed by an unquoted argument.
    found.clear();
    if (!extractByRegexp(work, kTokenStart + switchName + kPlainArgument, found, 0))
        return false;
    for (const auto& match : found)
        arguments.push_back(trim(dropLeading(match, length), " \""));
    return true;
}

} // namespace kestrin
} // namespace tarvo
