// An expander that recognises response-file references by a regular
// expression: each whole match is one file name.
#pragma once

#include "CommandLineExpander.h"

#include <string>
#include <vector>

namespace tarvo {
namespace kestrin {

class RegularExpressionCommandLineExpander : public CommandLineExpander {
public:
    // The pattern is compiled at every findRspTokens call, not here.
    explicit RegularExpressionCommandLineExpander(const std::string& pattern);

    CommandLineExpander* clone() const override;
    // Appends to the two lists (they are not cleared) the pieces of each
    // argument, every match within one a piece of its own; true when at least
    // one match was found. A pattern that does not compile throws
    // RegularExpressionException; errors while matching end the recognition
    // with nothing recognised.
    bool findRspTokens(const std::string& commandLine, std::vector<std::string>& tokens,
                       std::vector<unsigned int>& rspTokenIndexes) const override;
    // The argument's first non-empty match is the name; errors while
    // matching are logged and name nothing.
    Nested nestedReference(const std::string& argument, std::string& name) const override;

    const std::string& pattern() const { return _rspRegExp; }

private:
    RegularExpressionCommandLineExpander(const RegularExpressionCommandLineExpander& other) = default;

    std::string _rspRegExp;
};

} // namespace kestrin
} // namespace tarvo
