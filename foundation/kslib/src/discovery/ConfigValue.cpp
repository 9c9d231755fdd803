#include "discovery/ConfigValue.h"

#include <sstream>

namespace tarvo {
namespace kestrin {

namespace {

template <typename Number>
Number leadingNumber(const std::string& text)
{
    std::istringstream stream(text);
    Number value = 0;
    // A failed extraction may leave a clamped or zero value behind: answer 0.
    if (!(stream >> value))
        return 0;
    return value;
}

} // namespace

ConfigValue::ConfigValue(const std::string& text)
    : _text(text)
{
}

ConfigValue::ConfigValue(int value)
    : _text(std::to_string(value))
{
}

int ConfigValue::toInt() const
{
    return leadingNumber<int>(_text);
}

float ConfigValue::toFloat() const
{
    return leadingNumber<float>(_text);
}

double ConfigValue::toDouble() const
{
    return leadingNumber<double>(_text);
}

} // namespace kestrin
} // namespace tarvo
