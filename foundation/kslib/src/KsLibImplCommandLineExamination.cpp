// Reading the command lines of every compiler group into its compilation
// units, include directories, preprocessor definitions and remaining options,
// with the switches that the group's tool definition describes.
#include "KsLibImpl.h"

#include "CommandLineParser.h"
#include "ExceptionLogger.h"
#include "KsLibImplInternals.h"
#include "TDD.h"
#include "WorkingDocumentKeys.h"

#include <Poco/Format.h>

namespace tarvo {
namespace kestrin {

using namespace constants;
namespace codes = core::error;

namespace {

// Replaces the member with a new array holding the texts in the set's sorted order, so an empty
// set still leaves an empty array rather than no member.
void setCollection(Json::Value& group, const char* member, const std::set<std::string>& texts)
{
    Json::Value& collection = group[member];
    collection = Json::Value(Json::arrayValue);
    for (const std::string& text : texts)
        collection.append(text);
}

} // namespace

// Parses every command line of each compiler group and writes the union of what they yield into
// the group. A group whose name has no traits is skipped and keeps its old collections. Failures
// are only logged, so the stage always returns success.
error::ErrorCode KsLibImpl::examineCommandLinesStage()
{
    Poco::Logger& log = detail::implLogger();
    for (Json::Value& group : getCompilersToolsGroupsCollectionNode()) {
        const std::string name = TDD::textOf(group[kEntryName]);
        const std::shared_ptr<TTraits> traits = traitsOfCompilerGroup(name);
        if (!traits)
            continue;

        // These are sets, so a file or definition that appears on many command lines of the group
        // is stored once.
        std::set<std::string> units, includes, definitions, options;
        for (const Json::Value& element : group[kCmdLinesCollection]) {
            const std::string commandLine = TDD::textOf(element);
            // A command line that cannot be examined is logged and left out.
            const auto raised = [&](std::exception* caught) {
                if (caught)
                    KS_LOG_ERROR(log, "EXCEPTION: Failed to examine command line of tool %s: %s; details: %s", name,
                                 commandLine, std::string(caught->what()));
                else
                    KS_LOG_ERROR(log, "EXCEPTION: Failed to examine command line of tool %s: %s.", name, commandLine);
            };
            // Runs the body and calls raised if it throws, so one faulty command line does not
            // stop the others in the group.
            guarded(raised, [&] {
                CommandLineParser parser(traits);
                // A line that fails to parse adds nothing, because the inserts below run only
                // after a successful parse.
                if (!parser.parse(commandLine)) {
                    KS_LOG_ERROR(log, "Failed to parse command line for tool %s: '%s'", name, commandLine);
                    return;
                }
                options.insert(parser.options.begin(), parser.options.end());
                definitions.insert(parser.defines.begin(), parser.defines.end());
                includes.insert(parser.includes.begin(), parser.includes.end());
                units.insert(parser.sourceUnits.begin(), parser.sourceUnits.end());
            });
        }

        // All four collections are overwritten even when empty. The environment stage appends to
        // this include array rather than replacing it.
        setCollection(group, kIncludeDirectoriesCollection, includes);
        setCollection(group, kCompilationUnitsCollection, units);
        setCollection(group, kCppDefinitionsCollection, definitions);
        setCollection(group, kToolOptionsCollection, options);
    }
    return codes::kSuccess;
}

} // namespace kestrin
} // namespace tarvo
