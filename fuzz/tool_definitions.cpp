// A tool-definition document through the validator, strict and lenient, and
// then through the parsing into traits, as the analysis library loads it.
#include "FuzzSupport.h"
#include "TDDValidator.h"
#include "ToolDefinitionsParsing.h"

#include <json/reader.h>

#include <memory>

using namespace tarvo::kestrin;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    testsupport::silenceLogging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Json::CharReaderBuilder builder;
    builder["stackLimit"] = 200;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value document;
    std::string errors;
    const char* text = reinterpret_cast<const char*>(data);
    if (!reader->parse(text, text + size, &document, &errors))
        return 0;

    bool valid = false;
    for (bool lenient : {true, false}) {
        std::string reasons;
        try {
            valid = TDDValidator::validate(document, reasons, lenient) == 0 || valid;
        } catch (const std::exception&) {
            // Some type errors leave the validator on purpose.
        }
    }
    if (!valid)
        return 0;
    // The loader catches what the parsing lets escape (conversion errors,
    // assertion violations, a malformed matcher expression).
    try {
        std::unique_ptr<ProcessTraitsInfo> info(ToolDefinitionParsingTools::createProcessTraitsInfo(document, false));
    } catch (...) {
    }
    return 0;
}
