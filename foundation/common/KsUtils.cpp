/*
 * Text, path and process helpers. The UTF-8 routines share one decoder, utf8SequenceAt, which
 * accepts only well-formed sequences. convertToShownUtf8 and repairedUtf8 walk text with it, keep
 * valid sequences, and either re-encode a stray byte as the Latin-1 character of its value or
 * replace it; isHiddenCharacter decides which code points are replaced for display. Other helpers
 * format sizes, durations and UTC time stamps, build paths and file names, run a tool through
 * runProgram, split text into tokens and write a whole string to a descriptor. The path,
 * conversion and process helpers report failure by an empty result, false or an error number
 * rather than throwing.
 */
#include "KsUtils.h"

#include "ExceptionLogger.h"
#include "LogRecord.h"
#include "ProgramLauncher.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>
#include <Poco/String.h>
#include <Poco/UTFString.h>
#include <Poco/UnicodeConverter.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <unistd.h>

namespace tarvo {
namespace kestrin {
namespace core {
namespace utils {

namespace {

const char* const kLogSourcePath = "foundation/common/KsUtils";

Poco::Logger& logger()
{
    return Poco::Logger::get("KsUtils");
}

// The current UTC time through strftime with a 64-byte buffer (at most 62
// characters); false when the clock cannot be read or the text does not fit.
bool formatUtcNow(const std::string& format, std::string& text)
{
    const std::time_t now = std::time(nullptr);
    if (now == static_cast<std::time_t>(-1))
        return false;
    std::tm broken = {};
    if (!::gmtime_r(&now, &broken))
        return false;
    char buffer[64] = {};
    // strftime returns 0 when the text does not fit, so text is then assigned empty.
    const std::size_t length = std::strftime(buffer, 63, format.c_str(), &broken);
    text.assign(buffer, length);
    return true;
}

} // namespace

std::string trim(const std::string& text, const std::string& characters)
{
    // E.g. trim("  ab ", " "): first is 2 and last is 3, so substr(2, 2) gives "ab".
    const std::string::size_type first = text.find_first_not_of(characters);
    if (first == std::string::npos)
        return text;
    const std::string::size_type last = text.find_last_not_of(characters);
    return text.substr(first, last - first + 1);
}

std::string trimLeft(const std::string& text, const std::string& characters)
{
    const std::string::size_type first = text.find_first_not_of(characters);
    if (first == std::string::npos)
        return text;
    return text.substr(first);
}

std::string trimRight(const std::string& text, const std::string& characters)
{
    const std::string::size_type last = text.find_last_not_of(characters);
    if (last == std::string::npos)
        return text;
    return text.substr(0, last + 1);
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    // compare stops at the end of text, so a text shorter than prefix compares unequal.
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& text, const std::string& suffix)
{
    // The size test keeps text.size() - suffix.size() from wrapping below zero.
    return suffix.size() <= text.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::wstring UTF8ToUTF16(const std::string& text)
{
    std::wstring result;
    try {
        Poco::UTF16String units;
        Poco::UnicodeConverter::convert(text, units);
        // Each UTF-16 unit becomes one wchar_t, so a character beyond U+FFFF stays as its two
        // surrogates.
        result.reserve(units.size());
        for (const Poco::UTF16Char unit : units)
            result.push_back(static_cast<wchar_t>(unit));
    } catch (std::exception& exception) {
        // On an exception it is logged and result is returned as built so far.
        logExceptionInfo(exception, logger(), "std::wstring tarvo::kestrin::core::utils::UTF8ToUTF16(const string&)");
    }
    return result;
}

std::string UTF16ToUTF8(const std::wstring& text)
{
    std::string result;
    try {
        // A wide character beyond 16 bits is no UTF-16 code unit, and POCO's
        // converter swallows the character after an unpaired surrogate: both
        // become U+FFFD so that nothing else is lost.
        const auto unitAt = [&text](std::size_t i) -> unsigned long {
            // Reading past the end yields 0, which is no low surrogate, so a high surrogate at the
            // very end is replaced rather than paired.
            return i < text.size() ? static_cast<unsigned long>(text[i]) : 0;
        };
        const auto isHigh = [](unsigned long unit) { return unit >= 0xD800 && unit <= 0xDBFF; };
        const auto isLow = [](unsigned long unit) { return unit >= 0xDC00 && unit <= 0xDFFF; };
        Poco::UTF16String units;
        units.reserve(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            const unsigned long unit = unitAt(i);
            // E.g. 0xD83D then 0xDE00 pass through as a pair, while 0xD83D then 'a' give U+FFFD
            // and then 'a'.
            if (isHigh(unit) && isLow(unitAt(i + 1))) {
                units.push_back(static_cast<Poco::UTF16Char>(unit));
                units.push_back(static_cast<Poco::UTF16Char>(unitAt(++i)));
            } else if (unit > 0xFFFF || isHigh(unit) || isLow(unit)) {
                units.push_back(Poco::UTF16Char(0xFFFD));
            } else {
                units.push_back(static_cast<Poco::UTF16Char>(unit));
            }
        }
        Poco::UnicodeConverter::convert(units, result);
    } catch (std::exception& exception) {
        logExceptionInfo(exception, logger(), "std::string tarvo::kestrin::core::utils::UTF16ToUTF8(const wstring&)");
    }
    return result;
}

namespace {

// The length of the well-formed UTF-8 sequence at byte, or 0 when none
// starts there.
std::size_t utf8SequenceAt(const unsigned char* byte, const unsigned char* end)
{
    const unsigned char lead = *byte;
    // An ASCII byte is a sequence of its own.
    if (lead < 0x80)
        return 1;
    std::size_t length;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // 0xC0 and 0xC1 could only start overlong two-byte forms, and 0xF5 and above would exceed
    // U+10FFFF, so they reach the final branch.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0; // overlong below
        else if (lead == 0xED)
            high = 0x9F; // surrogates above
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        // After 0xF0 the second byte must be at least 0x90 to rule out overlong forms, and after
        // 0xF4 at most 0x8F to stay within U+10FFFF.
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        // A sequence cut off by the end of the text is not well-formed.
        if (byte + i >= end)
            return 0;
        const unsigned char next = byte[i];
        // Only the second byte has the narrowed range; later ones need just the 10xxxxxx
        // continuation pattern.
        if (i == 1 ? next < low || next > high : (next & 0xC0) != 0x80)
            return 0;
    }
    return length;
}

// The code point of a well-formed sequence of that length.
unsigned long codePointOf(const unsigned char* byte, std::size_t length)
{
    // The lead keeps 7 - length payload bits (mask 0x1F for 2 bytes, 0x0F for 3, 0x07 for 4); e.g.
    // C3 A9 gives 3 << 6 | 0x29 = 0xE9.
    unsigned long codePoint = length == 1 ? byte[0] : byte[0] & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i)
        codePoint = (codePoint << 6) | (byte[i] & 0x3F);
    return codePoint;
}

// The format characters (general category Cf) of Unicode 15.0, as ICU 72
// lists them, save the two joiners U+200C and U+200D, which a Persian name
// or an emoji sequence needs and which reorder nothing: sorted, first and
// last of each run.
constexpr std::pair<unsigned long, unsigned long> kFormatCharacters[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200B},   {0x200E, 0x200F},
    {0x202A, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

} // namespace

// C1 controls count as C0 ones: a terminal takes U+009B, or the byte 0x9B
// alone, as the start of an escape sequence. Format characters show nothing
// of their own, yet reorder a line (a name whose end shows first), split
// what is around them, or hide text behind tags, in a terminal, a
// dialogue or a browser alike; the two separators end a line where none is.
bool isHiddenCharacter(unsigned long codePoint)
{
    // Below U+00A0 the C0 controls, DEL and U+0080 to U+009F are hidden, and everything else
    // shows.
    if (codePoint < 0xA0)
        return codePoint < 0x20 || codePoint >= 0x7F;
    if (codePoint == 0x2028 || codePoint == 0x2029)
        return true;
    const auto* const end = std::end(kFormatCharacters);
    // lower_bound finds the first run ending at or after codePoint, which holds it only if it also
    // starts at or before it: U+200D lands on the run starting at U+200E and is not hidden.
    const auto* const run = std::lower_bound(
        std::begin(kFormatCharacters), end, codePoint,
        [](const std::pair<unsigned long, unsigned long>& range, unsigned long c) { return range.second < c; });
    return run != end && run->first <= codePoint;
}

namespace {

// A byte that is no part of well-formed UTF-8 stands for the Latin-1
// character of its number, the encoding such a name was most likely written
// in: U+0080 to U+00FF, in UTF-8 two bytes.
void appendLatin1(std::string& result, unsigned char byte)
{
    // E.g. 0xE9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9, the UTF-8 of U+00E9.
    result += static_cast<char>(0xC0 | (byte >> 6));
    result += static_cast<char>(0x80 | (byte & 0x3F));
}

} // namespace

// Judged by the bytes, never by the locale, so that a log or report reads
// the same whoever wrote it and on whichever host.
void convertToShownUtf8(std::string& text, char replacement, TabsAndLineBreaks tabsAndLineBreaks)
{
    // Tab, line feed and carriage return are hidden controls too; only kKept lets them through
    // unchanged.
    const bool keepWhiteSpace = tabsAndLineBreaks == TabsAndLineBreaks::kKept;
    std::string result;
    result.reserve(text.size());
    const auto* byte = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = byte + text.size();
    while (byte < end) {
        const std::size_t length = utf8SequenceAt(byte, end);
        // A stray C1 byte is as hidden as the character it stands for.
        const unsigned long codePoint = length == 0 ? *byte : codePointOf(byte, length);
        const bool whiteSpace = codePoint == '\t' || codePoint == '\n' || codePoint == '\r';
        // Hidden characters take replacement whether or not they were well-formed. Other stray
        // bytes, 0xA0 and above, grow to two bytes, so the result can be longer than the input.
        if (isHiddenCharacter(codePoint) && !(keepWhiteSpace && whiteSpace))
            result += replacement;
        else if (length == 0)
            appendLatin1(result, *byte);
        else
            result.append(reinterpret_cast<const char*>(byte), length);
        // A stray byte is consumed alone, so decoding resumes at the very next byte.
        byte += length == 0 ? 1 : length;
    }
    // text changes only once the whole result is built.
    text.swap(result);
}

std::string printable(std::string text, TabsAndLineBreaks tabsAndLineBreaks)
{
    convertToShownUtf8(text, '?', tabsAndLineBreaks);
    return text;
}

std::string repairedUtf8(const std::string& text)
{
    // Valid text comes back unchanged, controls included, unlike with convertToShownUtf8.
    if (isValidUtf8(text))
        return text;
    std::string result;
    // Half again the size leaves room for stray bytes that grow to two; more only reallocates.
    result.reserve(text.size() + text.size() / 2);
    const auto* byte = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = byte + text.size();
    while (byte < end) {
        const std::size_t length = utf8SequenceAt(byte, end);
        if (length == 0) {
            // Stray bytes 0x80 to 0x9F would stand for C1 controls, so they become '?' instead of
            // Latin-1.
            if (*byte < 0xA0)
                result += '?';
            else
                appendLatin1(result, *byte);
            ++byte;
            continue;
        }
        result.append(reinterpret_cast<const char*>(byte), length);
        byte += length;
    }
    return result;
}

void blankAsciiControls(std::string& text)
{
    // The cast keeps bytes 0x80 and above, negative where char is signed, from passing the < 0x20
    // test, so they are left alone.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
}

bool isValidUtf8(const std::string& text)
{
    const auto* byte = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = byte + text.size();
    // Empty text is valid.
    while (byte < end) {
        const std::size_t length = utf8SequenceAt(byte, end);
        if (length == 0)
            return false;
        byte += length;
    }
    return true;
}

std::string sizeText(std::uint64_t bytes)
{
    // Below 1024 the exact count is given, singular only for 1.
    if (bytes < 1024)
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    static const char* const kUnits[] = {"KiB", "MiB", "GiB"};
    std::size_t unit = 0;
    std::uint64_t size = 1024;
    // Each step needs at least 1024 of the next unit, and GiB is the largest, so 5 TiB reads as
    // "5120 GiB".
    while (unit + 1 < sizeof kUnits / sizeof *kUnits && bytes / size >= 1024) {
        size *= 1024;
        ++unit;
    }
    std::string text = std::to_string(bytes / size);
    // The tenth is truncated, not rounded: 1536 gives 1 and 512 * 10 / 1024 = 5, so "1.5 KiB",
    // while 1100 gives "1.0 KiB".
    if (bytes % size != 0)
        text += "." + std::to_string(bytes % size * 10 / size);
    return text + " " + kUnits[unit];
}

std::string durationText(std::chrono::milliseconds time)
{
    const long long millis = time.count();
    // 2000 gives "2 s" and 1500 gives "1.5 s" by the last line, while 1550 (not whole tenths) and
    // 500 (under a second) stay in ms.
    if (millis % 1000 == 0)
        return std::to_string(millis / 1000) + " s";
    if (millis < 1000 || millis % 100 != 0)
        return std::to_string(millis) + " ms";
    return std::to_string(millis / 1000) + "." + std::to_string(millis % 1000 / 100) + " s";
}

std::string removeExeExtensionIfWin32(const std::string& exeName)
{
    return exeName;
}

void prepareWin32ExeName(const std::string& name, std::string& out)
{
    out = Poco::toLower(name);
}

bool convertWideToAscii(const wchar_t*, unsigned, unsigned, std::string&, bool*, const char*)
{
    return false;
}

std::string getTimeStamp(const std::string& format)
{
    std::string text;
    // If the clock or strftime fails, the stamp stays empty.
    formatUtcNow(format, text);
    return text;
}

bool pathsExists(const std::string& path)
{
    try {
        // Any exception reads as not existing.
        return Poco::File(path).exists();
    } catch (...) {
        return false;
    }
}

std::string joinPath(const std::string& first, const std::string& second)
{
    try {
        Poco::Path path(first);
        // makeDirectory treats first's last segment as a directory, so "/var/log" and "app.log"
        // give "/var/log/app.log" instead of replacing "log".
        path.makeDirectory();
        path.append(Poco::Path(second));
        return path.toString();
    } catch (...) {
        return std::string();
    }
}

std::string getWorkDir()
{
    char buffer[2048] = {};
    // A working directory whose path does not fit the 2048-byte buffer makes getcwd fail, and
    // empty is returned.
    if (!::getcwd(buffer, sizeof buffer))
        return std::string();
    return buffer;
}

std::string getHomeDir()
{
    try {
        return Poco::Path::home();
    } catch (...) {
        return std::string();
    }
}

std::string createFileName(const std::string& name, const std::string& extension, bool usePrefix,
                           const std::string& directory, bool addTimeStamp, const std::string& timeFormat)
{
    std::string result = name;
    if (usePrefix) {
        const std::string workDir = getWorkDir();
        std::string homeDir;
        try {
            homeDir = Poco::Path::home();
        } catch (std::exception& exception) {
            logExceptionInfo(exception, logger(),
                             "std::string tarvo::kestrin::core::utils::createFileName(const string&, const string&, "
                             "bool, const string&, bool, const string&)");
        }
        // The prefix is the given directory, else home, else the working directory; a failure to
        // find home is logged and skipped.
        const std::string& prefix = !directory.empty() ? directory : !homeDir.empty() ? homeDir : workDir;
        if (!prefix.empty())
            result = prefix + (!endsWith(prefix, "/") && !name.empty() ? "/" : "") + name;
    }
    std::string stamp;
    // The stamp goes straight after the name and before the extension, e.g. "/tmp/report" + stamp
    // + ".log".
    if (addTimeStamp && formatUtcNow(timeFormat, stamp))
        result += stamp;
    // An empty result gets no extension, so no bare ".log" is produced.
    if (!result.empty() && !extension.empty())
        result += "." + extension;
    return result;
}

bool executeTool(const std::string& program, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment, std::string& output, long timeoutMs,
                 const ProcessCredentials* actingFor)
{
    std::string details;
    try {
        LaunchRequest request;
        request.program = program;
        request.arguments = arguments;
        request.environment = environment;
        request.actingFor = actingFor;
        request.timeoutMs = timeoutMs;
        LaunchOutcome outcome = runProgram(request);
        // Output is swapped in only on success; on failure it keeps what it held.
        output.swap(outcome.output);
        return true;
    } catch (const Poco::Exception& exception) {
        details = exception.displayText();
    } catch (const std::exception& exception) {
        details = exception.what();
    }
    // Both exception kinds end here, logged with the program and their text, and false is
    // returned.
    KS_LOG_ERROR(logger(), "Version: Failed to create process \"%s\"; error details: '%s'", program, details);
    return false;
}

void tokenizeStringV2(const std::string& text, char quote, std::vector<std::string>& tokens,
                      const std::string& separators)
{
    // kBetween skips separators, kWord runs to the next separator or quote, and kQuoted runs to
    // the closing quote, which the token includes.
    enum class State { kBetween, kWord, kQuoted };
    // Tokens are appended to what tokens already holds, never cleared.
    State state = State::kBetween;
    std::string::size_type start = 0;
    for (std::string::size_type i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Inside quotes a separator does nothing, so it stays part of the quoted token.
        if (separators.find(c) != std::string::npos) {
            if (state == State::kWord) {
                tokens.push_back(text.substr(start, i - start));
                state = State::kBetween;
            }
        } else if (c == quote) {
            if (state == State::kQuoted) {
                tokens.push_back(text.substr(start, i - start + 1));
                state = State::kBetween;
            } else {
                // A quote ends a word in progress: ab"c d" gives ab and then "c d" with its
                // quotes.
                if (state == State::kWord)
                    tokens.push_back(text.substr(start, i - start));
                start = i;
                state = State::kQuoted;
            }
        } else if (state == State::kBetween) {
            start = i;
            state = State::kWord;
        }
    }
    if (state == State::kWord)
        tokens.push_back(text.substr(start));
}

void tokenizeString(const std::string& text, char quote, std::vector<std::string>& tokens)
{
    // The warning is logged on every call.
    KS_LOG_WARNING(logger(), "Obsolete version of this function used. Please use tokenizeStringV2 instead");
    std::string separators(",");
    // The separators are a comma plus every byte that isspace accepts in the current C locale.
    for (int character = 1; character < 256; ++character)
        if (std::isspace(character))
            separators.push_back(static_cast<char>(character));
    tokenizeStringV2(text, quote, tokens, separators);
}

template <typename T>
std::string to_string(T value)
{
    std::ostringstream stream;
    stream << value;
    return stream.str();
}

// These explicit instantiations give other files the int and long long forms.
template std::string to_string<int>(int);
template std::string to_string<long long>(long long);

int writeAll(int fd, const std::string& text)
{
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t count = ::write(fd, text.data() + written, text.size() - written);
        // A write interrupted by a signal is retried.
        if (count < 0 && errno == EINTR)
            continue;
        // A zero-byte write gives EIO so the loop cannot spin; other failures return errno, and 0
        // comes only when every byte was written.
        if (count <= 0)
            return count < 0 ? errno : EIO;
        // Partial writes continue from where the last one stopped.
        written += static_cast<std::size_t>(count);
    }
    return 0;
}

} // namespace utils
} // namespace core
} // namespace kestrin
} // namespace tarvo
