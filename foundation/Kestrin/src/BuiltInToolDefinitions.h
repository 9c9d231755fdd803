// The tool-definition document the application carries built in: which
// processes are tools, how their command lines read and how their versions
// are found.
#pragma once

namespace tarvo {
namespace kestrin {
namespace conf {

// The JSON text, generated from resources/ToolDefinitions.json at build time.
extern const char* const kToolDefinitions;

} // namespace conf
} // namespace kestrin
} // namespace tarvo
