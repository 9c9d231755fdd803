#include "ConsoleIO.h"

#include "ExceptionLogger.h"
#include "KsUtils.h"
#include "RawKeyboard.h"

#include <Poco/Logger.h>
#include <Poco/Thread.h>

#include <boost/tokenizer.hpp>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/ioctl.h>

ConsoleInputEnded::ConsoleInputEnded()
    : std::runtime_error("standard input has ended")
{
}

namespace {

const char* const kScrollPrompt = "Press ENTER to scroll...";

// Asked of the environment each time, without changing the program's own
// locale, which the rest of the program reads text in. A locale not
// installed on the host still names its character set after its dot.
std::string terminalCodeset()
{
    const locale_t locale = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (locale) {
        const std::string codeset = ::nl_langinfo_l(CODESET, locale);
        ::freelocale(locale);
        return codeset;
    }
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* const value = std::getenv(variable);
        if (!value || !*value)
            continue;
        const std::string name = value;
        const std::string::size_type dot = name.find('.');
        if (dot == std::string::npos)
            break;
        return name.substr(dot + 1, name.find('@', dot) - dot - 1);
    }
    return "ANSI_X3.4-1968";
}

// "utf8" and "UTF-8" name one set.
bool sameCodeset(const std::string& a, const std::string& b)
{
    const auto folded = [](const std::string& name) {
        std::string result;
        for (const char c : name)
            if (c != '-' && c != '_')
                result.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        return result;
    };
    return folded(a) == folded(b);
}

// A terminal whose character set iconv does not know gets ASCII.
std::string asciiOnly(const std::string& utf8)
{
    std::string ascii;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80)
            ascii.push_back(static_cast<char>(c));
        else if ((c & 0xC0) != 0x80)
            ascii.push_back('?');
    }
    return ascii;
}

// Printable UTF-8 text in the terminal's character set, each character the
// set lacks as '?'.
std::string inCodeset(std::string utf8, const std::string& codeset)
{
    const iconv_t converter = ::iconv_open(codeset.c_str(), "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1))
        return asciiOnly(utf8);
    std::string converted;
    converted.reserve(utf8.size());
    char* in = &utf8[0];
    std::size_t inLeft = utf8.size();
    char buffer[256];
    while (inLeft > 0) {
        char* out = buffer;
        std::size_t outLeft = sizeof(buffer);
        const std::size_t done = ::iconv(converter, &in, &inLeft, &out, &outLeft);
        converted.append(buffer, static_cast<std::size_t>(out - buffer));
        if (done != static_cast<std::size_t>(-1) || errno == E2BIG)
            continue;
        // A character the set lacks (or, never from printable, a broken
        // one): one '?' for the whole character.
        converted.push_back('?');
        std::size_t skipped = 1;
        while (skipped < inLeft && (static_cast<unsigned char>(in[skipped]) & 0xC0) == 0x80)
            ++skipped;
        in += skipped;
        inLeft -= skipped;
    }
    char* out = buffer;
    std::size_t outLeft = sizeof(buffer);
    ::iconv(converter, nullptr, nullptr, &out, &outLeft);
    converted.append(buffer, static_cast<std::size_t>(out - buffer));
    ::iconv_close(converter);
    return converted;
}

// text read as the terminal's character set, into UTF-8; false when some of
// it is not text of that set, or the set is unknown.
bool decoded(std::string text, const std::string& codeset, std::string& utf8)
{
    const iconv_t converter = ::iconv_open("UTF-8", codeset.c_str());
    if (converter == reinterpret_cast<iconv_t>(-1))
        return false;
    utf8.clear();
    char* in = &text[0];
    std::size_t inLeft = text.size();
    char buffer[256];
    bool whole = true;
    while (whole && inLeft > 0) {
        char* out = buffer;
        std::size_t outLeft = sizeof(buffer);
        const std::size_t done = ::iconv(converter, &in, &inLeft, &out, &outLeft);
        utf8.append(buffer, static_cast<std::size_t>(out - buffer));
        whole = done != static_cast<std::size_t>(-1) || errno == E2BIG;
    }
    ::iconv_close(converter);
    return whole;
}

// No keyboard types a C1 control (U+0080 to U+009F); a text that reads as
// holding one in the terminal's set was written in another (UTF-8 bytes
// read as Latin-1 mostly do).
bool holdsC1Control(const std::string& utf8)
{
    for (std::size_t i = 0; i + 1 < utf8.size(); ++i)
        if (static_cast<unsigned char>(utf8[i]) == 0xC2 && static_cast<unsigned char>(utf8[i + 1]) < 0xA0)
            return true;
    return false;
}

// One line from standard input, without its line break; the end of input
// before any character is the one outcome no caller can answer.
std::string readInputLine()
{
    std::string line;
    if (!std::getline(std::cin, line) && line.empty())
        throw ConsoleInputEnded();
    std::cin.clear();
    return line;
}

void writePrompt(const std::string& prompt)
{
    if (!prompt.empty())
        std::cout << prompt << std::flush;
}

bool windowSize(winsize& size)
{
    return ::ioctl(0, TIOCGWINSZ, &size) == 0;
}

void eraseLine(std::ostream& out)
{
    const unsigned int columns = ConsoleIO::console::columns();
    out << '\r' << std::setw(columns >= 2 ? static_cast<int>(columns - 2) : 0) << '\r';
}

void waitForEnter()
{
    init_keyboard();
    try {
        do {
            Poco::Thread::sleep(100);
        } while (!ConsoleIO::in::enterPressed());
    } catch (ConsoleInputEnded&) {
        close_keyboard();
        throw;
    }
    close_keyboard();
}

void writeLines(const std::vector<std::string>& lines, std::size_t from, std::size_t to, std::ostream& out)
{
    for (std::size_t i = from; i < to; ++i)
        out << lines[i] << std::endl;
}

} // namespace

void ConsoleIO::pressEnterToContinue(const std::string& text)
{
    writePrompt(text);
    readInputLine();
}

std::string ConsoleIO::in::readline(const std::string& prompt)
{
    writePrompt(prompt);
    return readInputLine();
}

std::string ConsoleIO::in::readlineNonEmpty(const std::string& prompt, const std::string& errorText)
{
    for (;;) {
        std::string line = readline(prompt);
        if (!line.empty())
            return line;
        if (!errorText.empty())
            std::cout << errorText << std::endl;
    }
}

bool ConsoleIO::in::readYesNo(std::string prompt, const std::string& errorText)
{
    for (;;) {
        // The whole answer line is taken, so an empty answer never eats the
        // line that follows it.
        const std::string line = readline(prompt);
        const int answer = line.empty() ? 0 : std::tolower(static_cast<unsigned char>(line[0]));
        if (answer == 'y')
            return true;
        if (answer == 'n')
            return false;
        if (!errorText.empty())
            std::cout << errorText << std::endl;
    }
}

bool ConsoleIO::in::enterPressed()
{
    if (kbhit()) {
        const int key = getch();
        return key == 10 || key == 13;
    }
    if (keyboard_ended())
        throw ConsoleInputEnded();
    return false;
}

unsigned int ConsoleIO::console::rows()
{
    winsize size{};
    return windowSize(size) ? size.ws_row : 0;
}

unsigned int ConsoleIO::console::columns()
{
    winsize size{};
    return windowSize(size) ? size.ws_col : 0;
}

void ConsoleIO::console::unbufferInput()
{
    std::setvbuf(stdin, nullptr, _IONBF, 0);
}

std::vector<std::string> ConsoleIO::out::pageLines(const std::string& text, unsigned int columns)
{
    std::string copy;
    copy.reserve(text.size());
    for (char c : text) {
        if (c != '\r')
            copy += c;
    }

    std::vector<std::string> lines;
    try {
        typedef boost::tokenizer<boost::char_separator<char>> Tokenizer;
        const boost::char_separator<char> separator("\n", "|", boost::keep_empty_tokens);
        const Tokenizer tokens(copy, separator);
        for (Tokenizer::const_iterator it = tokens.begin(); it != tokens.end(); ++it)
            lines.push_back(*it);
    } catch (std::exception& e) {
        tarvo::kestrin::logExceptionInfo(
            e, Poco::Logger::get("Console I/O helper"),
            "static void ConsoleIO::out::pageView(const string&, uint_t, std::ostream&)");
    }

    const std::size_t width = columns >= 2 ? columns - 1 : 0;
    if (width == 0)
        return lines;
    std::vector<std::string> wrapped;
    for (const std::string& line : lines) {
        if (line.size() <= width) {
            wrapped.push_back(line);
            continue;
        }
        for (std::size_t at = 0; at < line.size(); at += width)
            wrapped.push_back(line.substr(at, width));
    }
    return wrapped;
}

std::string ConsoleIO::out::shown(const std::string& text)
{
    const std::string codeset = terminalCodeset();
    const std::string utf8 = tarvo::kestrin::core::utils::printable(text);
    return sameCodeset(codeset, "UTF-8") ? utf8 : inCodeset(utf8, codeset);
}

std::string ConsoleIO::out::shownAsTyped(const std::string& text)
{
    const std::string codeset = terminalCodeset();
    std::string utf8;
    if (sameCodeset(codeset, "UTF-8") || !decoded(text, codeset, utf8) || holdsC1Control(utf8))
        return shown(text);
    return inCodeset(tarvo::kestrin::core::utils::printable(utf8), codeset);
}

void ConsoleIO::out::pageView(const std::string& text, unsigned int stepLines, std::ostream& out)
{
    const std::vector<std::string> lines = pageLines(text, console::columns());
    const unsigned int rows = console::rows();
    // A terminal of two rows or less (or none at all) gets the whole text.
    const std::size_t firstScreen = rows > 2 ? rows - 2 : 0;
    if (firstScreen == 0 || firstScreen >= lines.size()) {
        writeLines(lines, 0, lines.size(), out);
        return;
    }

    eraseLine(out);
    writeLines(lines, 0, firstScreen, out);
    out << kScrollPrompt << std::flush;
    std::size_t shown = firstScreen;
    const std::size_t step = stepLines > 0 ? stepLines : 1;
    for (;;) {
        waitForEnter();
        eraseLine(out);
        const std::size_t next = shown + step;
        if (next >= lines.size()) {
            writeLines(lines, shown, lines.size(), out);
            return;
        }
        writeLines(lines, shown, next, out);
        out << kScrollPrompt << std::flush;
        shown = next;
    }
}
