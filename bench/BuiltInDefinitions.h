// The tool definitions the programs carry, read from the source tree, for the
// benchmarks that need real traits; and the process's own memory figures.
#pragma once

#include "ToolDefinitionsParsing.h"

#include <Poco/Path.h>
#include <json/reader.h>

#include <cstdlib>

#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

namespace bench {

inline std::string defaultDefinitionsPath()
{
    Poco::Path path(__FILE__);
    path.makeParent().makeParent();
    return path.toString() + "foundation/Kestrin/src/resources/ToolDefinitions.json";
}

inline std::string definitionsText(const std::string& path = defaultDefinitionsPath())
{
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read tool definitions from " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The number after `key` on its line of a /proc/self file such as "status"
// ("VmRSS:", "VmHWM:", in kB) or "io"; -1 when missing.
inline long procSelfValue(const char* file, const std::string& key)
{
    std::ifstream in(std::string("/proc/self/") + file);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + key.size());
    return -1;
}

// Starts the peak resident set ("VmHWM:") afresh from the current one.
inline void resetPeakResident()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

inline std::shared_ptr<tarvo::kestrin::ProcessTraitsInfo> loadTraits(const std::string& path)
{
    std::ifstream in(path);
    Json::Value document;
    Json::Reader reader;
    if (!in || !reader.parse(in, document))
        throw std::runtime_error("cannot read tool definitions from " + path);
    std::shared_ptr<tarvo::kestrin::ProcessTraitsInfo> traits(
        tarvo::kestrin::ToolDefinitionParsingTools::createProcessTraitsInfo(document, false));
    if (!traits)
        throw std::runtime_error("tool definitions give no traits");
    return traits;
}

} // namespace bench
