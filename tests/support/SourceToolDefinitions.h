// The tool definitions the programs carry, read from the source tree, for the
// benchmarks and fuzz targets that need real traits.
#pragma once

#include "ToolDefinitionsParsing.h"

#include <Poco/Path.h>
#include <json/reader.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

namespace testsupport {

// Climbs three steps from this header's own path (its file name, then tests/support, then tests),
// so the resource path is joined onto the top of the source tree wherever the build runs.
inline std::string defaultDefinitionsPath()
{
    Poco::Path path(__FILE__);
    path.makeParent().makeParent().makeParent();
    return path.toString() + "foundation/Kestrin/src/resources/ToolDefinitions.json";
}

inline std::string definitionsText(const std::string& path = defaultDefinitionsPath())
{
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read tool definitions from " + path);
    // Reads the whole file as one string; an empty file gives an empty string rather than an
    // error.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Throws when the file cannot be opened, is not valid JSON, or yields no traits, so callers never
// receive a null pointer; the shared_ptr takes ownership of the returned object.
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

} // namespace testsupport
