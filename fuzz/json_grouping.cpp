// Grouping any JSON collection by the keys the input names: the first part
// is the key list (one name a line), the second the collection.
#include "FuzzSupport.h"
#include "JsonGrouping.h"

#include <json/reader.h>

#include <memory>
#include <sstream>
#include <stdexcept>

using namespace tarvo::kestrin;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    testsupport::silenceLogging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto parts = testsupport::splitInput(data, size, 2);
    std::vector<std::string> keys;
    std::istringstream lines(parts[0]);
    for (std::string line; std::getline(lines, line);)
        keys.push_back(line);

    Json::CharReaderBuilder builder;
    builder["stackLimit"] = 200;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value collection;
    std::string errors;
    if (!reader->parse(parts[1].data(), parts[1].data() + parts[1].size(), &collection, &errors))
        return 0;

    // Refusals (records out of contract, integers beyond int in the
    // duplicate pass) are answers, but must leave the output as it was.
    for (bool removeDuplicates : {false, true}) {
        Json::Value out(Json::arrayValue);
        out.append("before");
        const Json::Value before = out;
        try {
            JsonGroupBuilder::groupCollectionBy(collection, keys, out, {{"raw", "lines"}}, removeDuplicates);
        } catch (const std::exception&) {
            if (out != before)
                __builtin_trap();
        }
    }
    if (collection.isArray()) {
        Json::Value unique;
        try {
            removeDuplicatesFromJsonArray(collection, unique);
        } catch (const std::exception&) {
        }
    }
    return 0;
}
