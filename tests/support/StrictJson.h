// A report's JSON read back as a strict reader takes it: what a consumer of
// the report would see, or why it refuses it.
#pragma once

#include <json/reader.h>

#include <memory>
#include <string>

namespace testsupport {

// False, with the reader's reasons in `errors`, when the text is refused.
inline bool parseStrictJson(const std::string& text, Json::Value& parsed, std::string& errors)
{
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    return reader->parse(text.data(), text.data() + text.size(), &parsed, &errors);
}

} // namespace testsupport
