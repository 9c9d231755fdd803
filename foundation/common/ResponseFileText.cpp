/*
 * Splits response-file text into arguments with a one-pass scanner driven by a 256-entry class
 * table, and writes arguments back in a form that scanner reads unchanged. quotedArgument decides
 * for each argument whether quoting is needed, and joinedCommandLine strings the results together,
 * so responseFileArguments undoes joinedCommandLine. The only data shared between calls is the
 * constant class table.
 */
#include "ResponseFileText.h"

#include <array>

namespace tarvo {
namespace kestrin {

namespace {

enum CharClass : unsigned char { kPlain = 0, kBlank = 1, kQuote = 2, kEscape = 3 };

// The driver's own set of blanks: vertical tab, form feed and carriage
// return separate too. A table, as every byte of every file is looked up.
constexpr std::array<unsigned char, 256> charClasses()
{
    // Every byte not set below stays kPlain, bytes 128 to 255 included.
    std::array<unsigned char, 256> classes{};
    for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'})
        classes[c] = kBlank;
    classes[static_cast<unsigned char>('\'')] = kQuote;
    classes[static_cast<unsigned char>('"')] = kQuote;
    classes[static_cast<unsigned char>('\\')] = kEscape;
    return classes;
}

constexpr std::array<unsigned char, 256> kClasses = charClasses();

unsigned char classOf(char c)
{
    return kClasses[static_cast<unsigned char>(c)];
}

} // namespace

std::vector<std::string> responseFileArguments(const std::string& text)
{
    std::vector<std::string> arguments;
    const std::string::size_type size = text.size();
    // This only sets capacity, as a guess of one argument per 16 bytes; the vector still grows
    // past it.
    arguments.reserve(size / 16);
    std::string::size_type i = 0;
    while (true) {
        while (i < size && classOf(text[i]) == kBlank)
            ++i;
        if (i >= size)
            return arguments;
        std::string argument;
        char quote = 0;
        while (i < size) {
            // Runs of ordinary characters are taken whole.
            std::string::size_type end = i;
            if (quote == 0) {
                while (end < size && classOf(text[end]) == kPlain)
                    ++end;
            } else {
                while (end < size && text[end] != quote && text[end] != '\\')
                    ++end;
            }
            argument.append(text, i, end - i);
            i = end;
            if (i == size)
                break;
            // Inside quotes c can only be the open quote or a backslash, because the run stops
            // only at those. Outside quotes it is a blank, a quote or a backslash. The backslash
            // test therefore comes first and escapes in both states. Example: x'y z'w gives the
            // single argument xy zw.
            const char c = text[i++];
            if (c == '\\') {
                if (i < size)
                    argument.push_back(text[i++]);
            } else if (quote != 0) {
                quote = 0; // its closing quote
            } else if (classOf(c) == kBlank) {
                break;
            } else {
                quote = c;
            }
        }
        arguments.push_back(std::move(argument));
    }
}

std::string quotedArgument(const std::string& argument)
{
    // An empty argument is quoted as two double quotes, because written bare it would vanish when
    // read back.
    bool plain = !argument.empty();
    for (const char c : argument)
        plain = plain && classOf(c) == kPlain;
    if (plain)
        return argument;
    std::string quoted;
    quoted.reserve(argument.size() + 4);
    quoted.push_back('"');
    for (const char c : argument) {
        if (c == '"' || c == '\\')
            quoted.push_back('\\');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    return quoted;
}

std::string joinedCommandLine(const std::vector<std::string>& arguments)
{
    std::size_t size = 0;
    for (const std::string& argument : arguments)
        size += argument.size() + 1;
    std::string joined;
    joined.reserve(size);
    for (const std::string& argument : arguments) {
        joined.append(quotedArgument(argument));
        joined.push_back(' ');
    }
    return joined;
}

} // namespace kestrin
} // namespace tarvo
