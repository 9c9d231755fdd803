// JSON fixtures for the tool-definition tests: inline documents and the
// built-in document that the application carries.
#pragma once

#include <json/reader.h>
#include <json/value.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace testdata {

inline Json::Value parseJson(const std::string& text)
{
    Json::Value value;
    Json::Reader reader;
    if (!reader.parse(text, value))
        throw std::runtime_error("bad test JSON: " + reader.getFormattedErrorMessages() + text);
    return value;
}

inline std::string builtInDocumentText()
{
    std::ifstream in(KESTRIN_TOOL_DEFINITIONS_JSON);
    if (!in)
        throw std::runtime_error("cannot read " KESTRIN_TOOL_DEFINITIONS_JSON);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline Json::Value builtInDocument()
{
    return parseJson(builtInDocumentText());
}

} // namespace testdata
