// One setting of a source-control discoverer, kept as text and read as a
// number on demand.
#pragma once

#include <string>

namespace tarvo {
namespace kestrin {

class ConfigValue {
public:
    ConfigValue() = default;
    ConfigValue(const std::string& text);
    ConfigValue(int value);

    [[nodiscard]] std::string toString() const { return _text; }
    // The number at the start of the text (leading white space skipped, the
    // rest ignored); 0 when the text does not start with one.
    [[nodiscard]] int toInt() const;
    [[nodiscard]] float toFloat() const;
    [[nodiscard]] double toDouble() const;
    [[nodiscard]] bool isEmpty() const { return _text.empty(); }

private:
    std::string _text;
};

} // namespace kestrin
} // namespace tarvo
