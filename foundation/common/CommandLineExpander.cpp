#include "CommandLineExpander.h"

#include "ErrorCode.h"
#include "KsUtils.h"
#include "LogRecord.h"
#include "ProcessInformation.h"
#include "RegularFileReader.h"
#include "RepeatedLogLines.h"
#include "ResponseFileText.h"

#include <Poco/Ascii.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/Path.h>
#include <Poco/String.h>
#include <Poco/TextConverter.h>
#include <Poco/UTF16Encoding.h>
#include <Poco/UTF8Encoding.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <unistd.h>

namespace tarvo {
namespace kestrin {

namespace {

const char* const kLogSourcePath = "foundation/common/CommandLineExpander";

Poco::Logger& expanderLogger()
{
    return Poco::Logger::get("CommandLineExpander");
}

// What a file's arguments take of the bounds, a blank between each two.
std::size_t argumentBytes(const std::vector<std::string>& arguments)
{
    std::size_t bytes = 0;
    for (const std::string& argument : arguments)
        bytes += argument.size() + 1;
    return bytes;
}

// A wide file's text split at the blanks outside double quotes, each piece
// as it stands, quotes and backslashes kept: the tools such files are for
// read them their own way.
std::vector<std::string> wideFileArguments(const std::string& text)
{
    std::vector<std::string> arguments;
    std::string argument;
    bool quoted = false;
    for (const char c : text) {
        if (c == '"')
            quoted = !quoted;
        if (c == ' ' && !quoted) {
            if (!argument.empty())
                arguments.push_back(std::move(argument));
            argument.clear();
            continue;
        }
        argument.push_back(c);
    }
    if (!argument.empty())
        arguments.push_back(std::move(argument));
    return arguments;
}

Poco::Path resolveRspPath(const std::string& name, const std::string& workingDirectory)
{
    Poco::Path path(name, Poco::Path::PATH_UNIX);
    if (path.isRelative()) {
        // Without the process's own directory a relative name would be read
        // from ours.
        if (workingDirectory.empty())
            return Poco::Path();
        Poco::Path base(workingDirectory, Poco::Path::PATH_UNIX);
        base.makeDirectory();
        base.append(path);
        path = base;
    }
    return path;
}

} // namespace

CommandLineExpander::CommandLineExpander() : _cacheEnabled(true), _rspEncoding(kRspAscii) {}

CommandLineExpander::CommandLineExpander(const CommandLineExpander& other)
    : _cacheEnabled(other._cacheEnabled), _rspEncoding(other._rspEncoding)
{
    std::lock_guard<std::mutex> lock(other._rspCacheMutex);
    _rspCache = other._rspCache;
    _rspCacheBytes = other._rspCacheBytes;
}

CommandLineExpander::~CommandLineExpander() = default;

void CommandLineExpander::setRspEncoding(RspEncoding encoding)
{
    _rspEncoding = encoding;
}

RspEncoding CommandLineExpander::decodeRspEncoding(const std::string& keyword)
{
    if (Poco::icompare(keyword, std::string("ASCII")) == 0)
        return kRspAscii;
    if (Poco::icompare(keyword, std::string("WINWIDE")) == 0)
        return kRspWinWide;
    if (Poco::icompare(keyword, std::string("AUTO")) == 0)
        return kRspAscii;
    return kRspInvalid;
}

bool CommandLineExpander::decodeRspContent(const void* data, unsigned int size, std::string& text) const
{
    if (_rspEncoding == kRspWinWide) {
        text.clear();
        try {
            Poco::UTF16Encoding wide(Poco::UTF16Encoding::NATIVE_BYTE_ORDER);
            Poco::UTF8Encoding utf8;
            Poco::TextConverter converter(wide, utf8, '?');
            converter.convert(data, static_cast<int>(size / 2 * 2), text);
        } catch (...) {
            return false;
        }
        return true;
    }
    const char* bytes = static_cast<const char*>(data);
    text.assign(bytes, ::strnlen(bytes, size));
    return true;
}

// One command line's expansion: the files open around the one being read,
// outermost first, and what its files have taken of their bounds.
struct CommandLineExpander::Expansion {
    const std::string& workingDirectory;
    const ProcessCredentials& reader;
    std::vector<std::string> chain;
    std::size_t files = 0;
    std::size_t textBytes = 0;
    // Each kind of cut is told once a line: a loop would repeat it.
    bool loopTold = false;
    bool depthTold = false;
    bool boundTold = false;

    bool boundsReached(const std::string& pathText)
    {
        if (files < kRspFilesPerLine && textBytes < kRspTextPerLine)
            return false;
        if (!boundTold)
            KS_LOG_WARNING(expanderLogger(),
                           "RSP files of one command line passed %z files or %z bytes; '%s' and later not read",
                           kRspFilesPerLine, kRspTextPerLine, pathText);
        boundTold = true;
        return true;
    }
};

CommandLineExpander::Nested CommandLineExpander::nestedReference(const std::string&, std::string&) const
{
    return Nested::kNone;
}

CommandLineExpander::Read CommandLineExpander::contentOf(const std::string& pathText,
                                                         const ProcessCredentials& reader,
                                                         ContentPtr& content) const
{
    Poco::Logger& logger = expanderLogger();
    // What one process could read, another may not: a reader is served
    // only what was read with its own rights.
    const std::string cacheKey = pathText + '\n' + reader.key();
    if (_cacheEnabled && reader.known) {
        std::lock_guard<std::mutex> lock(_rspCacheMutex);
        const auto cached = _rspCache.find(cacheKey);
        if (cached != _rspCache.end() && cached->second) {
            content = cached->second;
            return Read::kRead;
        }
    }

    // Named by any process on the host, read while the reporter may be
    // root: only what that process could read itself, never blocking, and
    // within the capture's bound even when the reporter's own user named it.
    std::string bytes;
    if (!core::utils::readRegularFileWithinLimit(pathText, reader, bytes, kRspReadLimit)) {
        // Each process of a build may name the same file: said once per user.
        KS_LOG_REPEATED_WARNING(logger, "unreadable response file", shareUserOf(reader),
                                "Could not open RSP file: '%s'; last error: %s", pathText,
                                core::error::lastErrorStr());
        return Read::kUnreadable;
    }
    KS_LOG_DEBUG(logger, "RSP content");

    const std::size_t count = bytes.size();
    if (count < 2) {
        KS_LOG_REPEATED_WARNING(logger, "response file too short", shareUserOf(reader),
                                "Read less then two bytes of RSP file '%s'", pathText);
        return Read::kTooShort;
    }
    // A zero byte always follows what was read.
    const char* buffer = bytes.c_str();

    KS_LOG_DUMP(logger, "RSP conent before decoding", buffer, count, Poco::Message::PRIO_DEBUG);
    std::string decoded;
    if (!decodeRspContent(buffer, static_cast<unsigned int>(count), decoded)) {
        KS_LOG_ERROR(logger, "Could not convert command line wide characters to ascii");
        return Read::kUnreadable;
    }
    KS_LOG_DUMP(logger, "RSP conent after decoding", decoded.data(), decoded.size(), Poco::Message::PRIO_DEBUG);
    // A wide file is one for the Windows tools, which neither read backslashes
    // and quotes the driver's way nor name further files: its text is kept
    // whole, as one piece, and put in place as it stands.
    std::vector<std::string> arguments;
    if (_rspEncoding == kRspWinWide)
        arguments.push_back(std::move(decoded));
    else
        arguments = responseFileArguments(decoded);
    // The arguments are data (include paths, sources): they keep their
    // bytes, whatever they would show, but a tab or line end inside one
    // reads as the blank it stands for.
    for (std::string& argument : arguments)
        core::utils::blankAsciiControls(argument);
    auto stored = std::make_shared<const std::vector<std::string>>(std::move(arguments));
    if (_cacheEnabled) {
        std::lock_guard<std::mutex> lock(_rspCacheMutex);
        // Past its bytes the cache keeps no more: files are read again.
        const std::size_t bytes = cacheKey.size() + argumentBytes(*stored);
        if (_rspCacheBytes + bytes <= kRspCacheBytes) {
            _rspCacheBytes += bytes;
            _rspCache[cacheKey] = stored;
        }
    }
    content = std::move(stored);
    return Read::kRead;
}

void CommandLineExpander::appendArguments(const std::vector<std::string>& arguments, Expansion& expansion,
                                          std::vector<std::string>& into) const
{
    into.reserve(into.size() + arguments.size());
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string name;
        switch (nestedReference(arguments[i], name)) {
        case Nested::kNone:
            into.push_back(arguments[i]);
            continue;
        case Nested::kNameFollows:
            if (++i == arguments.size())
                continue;
            name = arguments[i];
            break;
        case Nested::kNamed:
            break;
        }
        appendNested(name, expansion, into);
    }
}

void CommandLineExpander::appendNested(const std::string& name, Expansion& expansion,
                                       std::vector<std::string>& into) const
{
    Poco::Logger& logger = expanderLogger();
    // The driver takes a nested name, too, from the process's own directory.
    const Poco::Path path = resolveRspPath(name, expansion.workingDirectory);
    const std::string pathText = path.isAbsolute() ? path.toString() : name;
    const std::vector<std::string>& chain = expansion.chain;
    if (std::find(chain.begin(), chain.end(), pathText) != chain.end()) {
        if (!expansion.loopTold)
            KS_LOG_WARNING(logger, "RSP file '%s' is named again inside '%s'; not read again", pathText,
                           chain.back());
        expansion.loopTold = true;
        return;
    }
    if (chain.size() >= kRspNestingDepth) {
        if (!expansion.depthTold)
            KS_LOG_WARNING(logger, "RSP files nested more than %z deep; '%s' not read", kRspNestingDepth, pathText);
        expansion.depthTold = true;
        return;
    }
    if (expansion.boundsReached(pathText))
        return;

    ContentPtr content;
    switch (contentOf(pathText, expansion.reader, content)) {
    case Read::kUnreadable:
        return;
    case Read::kTooShort:
        into.push_back(name);
        return;
    case Read::kRead:
        break;
    }
    ++expansion.files;
    expansion.textBytes += argumentBytes(*content);
    expansion.chain.push_back(pathText);
    appendArguments(*content, expansion, into);
    expansion.chain.pop_back();
}

bool CommandLineExpander::expand(const std::string& commandLine, const std::string& workingDirectory,
                                 const ProcessCredentials& reader, std::string& output) const
{
    std::vector<std::string> tokens;
    std::vector<unsigned int> references;
    if (!findRspTokens(commandLine, tokens, references)) {
        output = commandLine;
        return true;
    }

    // The output's size as the tokens stand: once past what a record keeps,
    // no further file is read for a line that is cut anyway.
    std::size_t outputSize = 0;
    for (const std::string& token : tokens)
        outputSize += token.size() + 1;
    Expansion expansion{workingDirectory, reader, {}};
    // What each token stands for: itself, or the arguments of its file.
    std::vector<std::vector<std::string>> replaced(tokens.size());
    std::vector<bool> expanded(tokens.size(), false);
    for (unsigned int position : references) {
        if (outputSize > kMaxCommandLineBytes)
            break;
        const std::string& token = tokens[position];

        const Poco::Path path = resolveRspPath(token, workingDirectory);
        const std::string pathText = path.isAbsolute() ? path.toString() : token;
        if (expansion.boundsReached(pathText))
            break;
        ContentPtr content;
        const Read read = contentOf(pathText, reader, content);
        if (read == Read::kTooShort)
            continue;
        // An unreadable file's reference is dropped.
        expanded[position] = true;
        outputSize -= token.size() + 1;
        if (read == Read::kUnreadable)
            continue;
        ++expansion.files;
        expansion.textBytes += argumentBytes(*content);
        if (_rspEncoding == kRspWinWide) {
            replaced[position] = wideFileArguments(content->front());
        } else {
            expansion.chain.assign(1, pathText);
            appendArguments(*content, expansion, replaced[position]);
        }
        outputSize += argumentBytes(replaced[position]);
    }

    std::vector<std::string> arguments;
    arguments.reserve(tokens.size());
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (expanded[i]) {
            // An empty argument, the line's or a file's (''), is one too.
            for (std::string& argument : replaced[i])
                arguments.push_back(std::move(argument));
            continue;
        }
        core::utils::blankAsciiControls(tokens[i]);
        arguments.push_back(std::move(tokens[i]));
    }
    output = joinedCommandLine(arguments);
    return true;
}

PrefixedCommandLineExpander::PrefixedCommandLineExpander(const std::vector<std::string>& prefixes)
    : _prefixes(prefixes)
{
}

PrefixedCommandLineExpander::PrefixedCommandLineExpander(const std::string& prefixList)
{
    core::utils::tokenizeStringV2(prefixList, '"', _prefixes, ", \t\n\r");
    if (_prefixes.empty())
        throw std::invalid_argument("Specified string does not contain any prefixes");
}

CommandLineExpander* PrefixedCommandLineExpander::clone() const
{
    return new PrefixedCommandLineExpander(*this);
}

bool PrefixedCommandLineExpander::findRspTokens(const std::string& commandLine, std::vector<std::string>& tokens,
                                                std::vector<unsigned int>& rspTokenIndexes) const
{
    tokens.clear();
    rspTokenIndexes.clear();

    const std::string lowerLine = Poco::toLower(commandLine);
    std::vector<std::string> candidates;
    for (const std::string& prefix : _prefixes)
        if (lowerLine.find(Poco::toLower(prefix)) != std::string::npos)
            candidates.push_back(prefix);
    if (candidates.empty())
        return false;

    tokens = responseFileArguments(commandLine);
    const unsigned int count = static_cast<unsigned int>(tokens.size());
    std::vector<bool> handled(count, false);
    std::vector<bool> prefixOnly(count, false);

    for (const std::string& candidate : candidates) {
        for (unsigned int i = 0; i < count; ++i) {
            if (handled[i])
                continue;
            std::string& token = tokens[i];
            if (Poco::icompare(token, candidate) == 0) {
                // The file name is the next token, taken literally; a token
                // another prefix already recognised is not listed twice.
                if (i + 1 < count && !handled[i + 1]) {
                    rspTokenIndexes.push_back(i + 1);
                    handled[i + 1] = true;
                }
                prefixOnly[i] = true;
                handled[i] = true;
            } else if (core::utils::startsWith(token, candidate)) {
                token.erase(0, candidate.size());
                rspTokenIndexes.push_back(i);
                handled[i] = true;
            }
        }
    }
    // A prefix standing alone is no argument of the line: it goes, and the
    // positions after it move up. An empty argument stays one.
    std::vector<unsigned int> moved(count);
    unsigned int kept = 0;
    for (unsigned int i = 0; i < count; ++i) {
        moved[i] = kept;
        if (prefixOnly[i])
            continue;
        if (kept != i)
            tokens[kept] = std::move(tokens[i]);
        ++kept;
    }
    tokens.resize(kept);
    for (unsigned int& position : rspTokenIndexes)
        position = moved[position];
    return true;
}

CommandLineExpander::Nested PrefixedCommandLineExpander::nestedReference(const std::string& argument,
                                                                        std::string& name) const
{
    for (const std::string& prefix : _prefixes) {
        // Most arguments differ from every prefix at their first character.
        if (prefix.empty() || argument.size() < prefix.size() ||
            Poco::Ascii::toLower(argument[0]) != Poco::Ascii::toLower(prefix[0]))
            continue;
        if (argument.size() == prefix.size() && Poco::icompare(argument, prefix) == 0)
            return Nested::kNameFollows;
        if (core::utils::startsWith(argument, prefix)) {
            name = argument.substr(prefix.size());
            return Nested::kNamed;
        }
    }
    return Nested::kNone;
}

} // namespace kestrin
} // namespace tarvo
