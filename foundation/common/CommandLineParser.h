// Reads one compiler command line into its preprocessor definitions, include
// directories, source units and remaining options, as the compiler's traits
// describe its switches. The line is read argument by argument, each whole,
// as the flat command line writes them (ResponseFileText.h).
#pragma once

#include "ToolTraitsClass.h"

#include <memory>
#include <string>
#include <vector>

namespace tarvo {
namespace kestrin {

class CommandLineParser {
public:
    // Throws std::invalid_argument when traits is empty.
    explicit CommandLineParser(std::shared_ptr<TTraits> traits);
    ~CommandLineParser();

    // Appends to the four lists; false (after logging) when a step raised.
    bool parse(const std::string& commandLine);

    // The steps of parse, each taking what it reads out of the arguments the
    // previous left.
    bool parseDefines(std::vector<std::string>& arguments);
    bool parseIncludes(std::vector<std::string>& arguments);
    bool parseSourceUnits(std::vector<std::string>& arguments);
    bool stripIgnoredSwitch(std::vector<std::string>& arguments);
    bool extractOptions(std::vector<std::string>& arguments);

    std::shared_ptr<TTraits> traits;
    std::vector<std::string> defines;
    std::vector<std::string> includes;
    std::vector<std::string> sourceUnits;
    std::vector<std::string> options;

private:
    void reportFailure(bool definesDone, bool includesDone, bool sourcesDone,
                       const std::string& details) const;
};

} // namespace kestrin
} // namespace tarvo
