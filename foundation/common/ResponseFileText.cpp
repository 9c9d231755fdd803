#include "ResponseFileText.h"

namespace tarvo {
namespace kestrin {

namespace {

// The driver's own set: vertical tab, form feed and carriage return separate too.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

std::vector<std::string> responseFileArguments(const std::string& text)
{
    std::vector<std::string> arguments;
    std::string::size_type i = 0;
    const std::string::size_type size = text.size();
    while (true) {
        while (i < size && isBlank(text[i]))
            ++i;
        if (i >= size)
            return arguments;
        std::string argument;
        char quote = 0;
        for (; i < size; ++i) {
            const char c = text[i];
            if (c == '\\') {
                if (i + 1 < size)
                    argument.push_back(text[++i]);
            } else if (quote != 0) {
                if (c == quote)
                    quote = 0;
                else
                    argument.push_back(c);
            } else if (isBlank(c)) {
                break;
            } else if (c == '\'' || c == '"') {
                quote = c;
            } else {
                argument.push_back(c);
            }
        }
        arguments.push_back(std::move(argument));
    }
}

std::string joinedArguments(const std::vector<std::string>& arguments)
{
    std::string joined;
    for (const std::string& argument : arguments) {
        if (argument.empty())
            continue;
        if (!joined.empty())
            joined.push_back(' ');
        bool blank = false;
        for (char c : argument)
            blank = blank || isBlank(c);
        if (blank && argument.find('"') == std::string::npos)
            joined.append("\"").append(argument).append("\"");
        else
            joined.append(argument);
    }
    return joined;
}

} // namespace kestrin
} // namespace tarvo
