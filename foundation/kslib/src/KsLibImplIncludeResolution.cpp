// The header files each compiler group's sources include, and the names the
// include directives wrote, for the library discoverers to judge.
#include "KsLibImpl.h"

#include "KsLibImplInternals.h"
#include "WorkingDocumentKeys.h"
#include "discovery/IncludeResolver.h"

#include <Poco/Format.h>

namespace tarvo {
namespace kestrin {

using namespace constants;

error::ErrorCode KsLibImpl::createPreprocessorIncludesCollection()
{
    Poco::Logger& log = detail::implLogger();
    // One run reads each header once, however many groups include it.
    IncludeScanCache scannedSources;
    // The run's pairs and scans are shared among the users whose groups are
    // still to be searched.
    for (const Json::Value& group : getCompilersToolsGroupsCollectionNode())
        scannedSources.expectGroup(detail::userOfGroup(group));
    // Libraries are looked for in every group's headers after this stage.
    std::set<uid_t> later = readersOfGroups();
    for (uid_t reader : readersOfProject())
        later.insert(reader);
    readGroupsInTurn("Creating preprocessor includes", later, [&](Json::Value& group) {
        std::string workingDirectory;
        std::vector<std::string> includeDirectories;
        std::vector<std::string> units;
        try {
            workingDirectory = group[kCurDir].asString();
            group[kOriginalIncludesCollection] = Json::Value(Json::arrayValue);
            group[kFullPathIncludesCollection] = Json::Value(Json::arrayValue);
            includeDirectories = detail::jsonArrayToPlainVector(group[kIncludeDirectoriesCollection]);
            units = detail::jsonArrayToPlainVector(group[kCompilationUnitsCollection]);
        } catch (std::exception& e) {
            KS_LOG_ERROR(log, "EXCEPTION: createPreprocessorIncludesCollection:  Failed to process group. Details '%s'",
                         std::string(e.what()));
            // Never searched: its user's part goes to the others.
            scannedSources.searchEnded(detail::userOfGroup(group));
            return;
        }

        try {
            std::set<std::string> fullPaths;
            std::set<std::string> writtenNames;
            // The headers are read only as far as the group's processes could.
            const ProcessCredentials reader = detail::credentialsOfProcesses(group[kEnvBlockId]);
            if (!IncludeResolver::resolve(includeDirectories, units, workingDirectory, reader, fullPaths,
                                          writtenNames, &scannedSources))
                return;
            Json::Value& written = group[kOriginalIncludesCollection];
            for (const std::string& name : writtenNames)
                written.append(name);
            Json::Value& found = group[kFullPathIncludesCollection];
            for (const std::string& path : fullPaths)
                found.append(path);
        } catch (std::exception& e) {
            KS_LOG_ERROR(log, "Failed to resolve includes for groups of tools: '%s'; error: %s",
                         group.get(kEntryName, "").asString(), std::string(e.what()));
        }
    });
    return core::error::kSuccess;
}

} // namespace kestrin
} // namespace tarvo
