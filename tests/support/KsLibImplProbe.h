// How tests and benchmarks reach inside the analysis core: its stages one at a
// time, its settings and working-document accessors, which its face keeps to
// itself.
#pragma once

#include "KsLibImpl.h"
#include "KsLibImplInternals.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace testsupport {

struct KsLibImplProbe {
    using Impl = tarvo::kestrin::KsLibImpl;
    using ErrorCode = tarvo::error::ErrorCode;

    // Settings and parts made by initialize.
    static int monitorRate(const Impl& impl) { return impl._monitorRate; }
    static int monitorStopTimeout(const Impl& impl) { return impl._monitorStopTimeout; }
    static int eventGeneratorStopTimeout(const Impl& impl) { return impl._eventGeneratorStopTimeout; }
    // Shortens the reading stages' shared bound, which a stalled reader
    // would otherwise make a test wait out.
    static void setReadingBound(Impl& impl, std::chrono::milliseconds bound) { impl._readingBound = bound; }
    // Lowers what those stages may take from other users' files, so that a
    // test's files need not be large.
    static void setReadingBytes(Impl& impl, std::size_t bytes) { impl._readingBytes = bytes; }
    // Times the reading's turns by the test's clock: a user's reads then
    // cost what the test says, whatever the host's load.
    static void setReadingClock(Impl& impl, std::function<std::chrono::steady_clock::time_point()> clock)
    {
        impl._readingClock = std::move(clock);
    }
    static void readGroupsInTurn(Impl& impl, const char* stage, const std::set<uid_t>& laterStages,
                                 const std::function<void(Json::Value&)>& read)
    {
        impl.readGroupsInTurn(stage, laterStages, read);
    }
    // Null before initialize.
    static tarvo::kestrin::ProcessMonitorReactor* reactor(const Impl& impl) { return impl._reactor.get(); }
    // What the monitor's process list recognises tools by.
    static std::shared_ptr<tarvo::kestrin::ProcessTraitsInfo> processTraits(const Impl& impl)
    {
        return impl._processTraits;
    }
    static std::shared_ptr<tarvo::kestrin::ToolTraitsCollection> traitsCollection(const Impl& impl)
    {
        return impl.traitsCollection();
    }
    static std::shared_ptr<tarvo::kestrin::TTraits> getTraitsByToolName(Impl& impl, const std::string& name)
    {
        return impl.getTraitsByToolName(name);
    }
    static std::string resolveTddEntryNameByAlias(const Impl& impl, const std::string& name)
    {
        return impl.resolveTddEntryNameByAlias(name);
    }
    static tarvo::kestrin::LibDiscoverersFactory& libDiscoverersFactory(Impl& impl)
    {
        return *impl._libDiscoverersFactory;
    }
    static tarvo::kestrin::IdeDiscoverersFactory& ideDiscoverersFactory(Impl& impl)
    {
        return *impl._ideDiscoverersFactory;
    }

    // Working-document accessors: a const library takes the reading form.
    static const Json::Value& getToolsDefinitionsCollection(const Impl& impl)
    {
        return impl.getToolsDefinitionsCollection();
    }
    static Json::Value::const_iterator toolDefsBegin(const Impl& impl) { return impl.toolDefsBegin(); }
    static Json::Value::const_iterator toolDefsEnd(const Impl& impl) { return impl.toolDefsEnd(); }
    static Json::Value& getCompilersToolsCollectionNode(Impl& impl) { return impl.getCompilersToolsCollectionNode(); }
    static const Json::Value& getCompilersToolsCollectionNode(const Impl& impl)
    {
        return impl.getCompilersToolsCollectionNode();
    }
    static Json::Value& getCompilersToolsGroupsCollectionNode(Impl& impl)
    {
        return impl.getCompilersToolsGroupsCollectionNode();
    }
    static Json::Value& getCIToolsGroupsCollectionNode(Impl& impl) { return impl.getCIToolsGroupsCollectionNode(); }
    static const Json::Value& getCIToolsGroupsCollectionNode(const Impl& impl)
    {
        return impl.getCIToolsGroupsCollectionNode();
    }
    static const Json::Value& getFinalCompilerToolsCollectionNode(const Impl& impl)
    {
        return impl.getFinalCompilerToolsCollectionNode();
    }

    // Contract checks and the removal of sections.
    static bool isConfigurationNodeExists(const Impl& impl) { return impl.isConfigurationNodeExists(); }
    static void ensureTDDNodeExistsInWorkingJson(const Impl& impl) { impl.ensureTDDNodeExistsInWorkingJson(); }
    static void ensureConfigurationExistsInWorkingJson(const Impl& impl)
    {
        impl.ensureConfigurationExistsInWorkingJson();
    }
    static bool isValidRole(const tarvo::kestrin::TDD::ToolRoles& role) { return Impl::isValidRole(role); }
    static void stripWorkingJsonSection(Impl& impl, const std::string& name) { impl.stripWorkingJsonSection(name); }
    static void stripGrabbedProcessesSection(Impl& impl) { impl.stripGrabbedProcessesSection(); }
    static void stripMatchedProcessesSection(Impl& impl) { impl.stripMatchedProcessesSection(); }
    static void stripUnmtchedProcessesSection(Impl& impl) { impl.stripUnmtchedProcessesSection(); }
    static void stripMatchedToolsSection(Impl& impl) { impl.stripMatchedToolsSection(); }

    // The pipeline's stages, in the order of its table.
    static void createTDDExtendedCollection(Impl& impl) { impl.createTDDExtendedCollection(); }
    [[nodiscard]] static ErrorCode serializeGrabbedProcesses(Impl& impl) { return impl.serializeGrabbedProcesses(); }
    static void matchGrabbedProcessesWithToolsDefinitions(Impl& impl)
    {
        impl.matchGrabbedProcessesWithToolsDefinitions();
    }
    static void categorizeMatchedProcessesByRoles(Impl& impl) { impl.categorizeMatchedProcessesByRoles(); }
    [[nodiscard]] static ErrorCode makeMatchedToolsGroups(Impl& impl) { return impl.makeMatchedToolsGroups(); }
    [[nodiscard]] static ErrorCode createActualBuildToolsCollectionStage(Impl& impl)
    {
        return impl.createActualBuildToolsCollectionStage();
    }
    [[nodiscard]] static ErrorCode resolveToolsVersionsStage(Impl& impl) { return impl.resolveToolsVersionsStage(); }
    // The stages up to the build's tools collection, as processing runs
    // them; the first that fails ends them.
    [[nodiscard]] static ErrorCode stagesUpToToolsCollection(Impl& impl)
    {
        createTDDExtendedCollection(impl);
        ErrorCode code = serializeGrabbedProcesses(impl);
        if (code != 0)
            return code;
        matchGrabbedProcessesWithToolsDefinitions(impl);
        categorizeMatchedProcessesByRoles(impl);
        code = makeMatchedToolsGroups(impl);
        return code != 0 ? code : createActualBuildToolsCollectionStage(impl);
    }
    [[nodiscard]] static ErrorCode collectGroupedInfo(Impl& impl) { return impl.collectGroupedInfo(); }
    [[nodiscard]] static ErrorCode examineCommandLinesStage(Impl& impl) { return impl.examineCommandLinesStage(); }
    static void extractInformationFromEnvironment(Impl& impl) { impl.extractInformationFromEnvironment(); }
    [[nodiscard]] static ErrorCode createPreprocessorIncludesCollection(Impl& impl)
    {
        return impl.createPreprocessorIncludesCollection();
    }
    [[nodiscard]] static ErrorCode librariesDiscoveringStage(Impl& impl) { return impl.librariesDiscoveringStage(); }
    [[nodiscard]] static ErrorCode ideDiscoveringStage(Impl& impl) { return impl.ideDiscoveringStage(); }
    [[nodiscard]] static ErrorCode discoverSourceControlsStage(Impl& impl)
    {
        return impl.discoverSourceControlsStage();
    }
    [[nodiscard]] static ErrorCode collectGroupsLibs(Impl& impl) { return impl.collectGroupsLibs(); }

    // Helpers the stages share.
    [[nodiscard]] static ErrorCode createEnvironmentBlock(const Json::Value& tool,
                                                          std::map<std::string, std::string>& environment)
    {
        return tarvo::kestrin::detail::createEnvironmentBlock(tool, environment);
    }
    static std::vector<std::string> jsonArrayToPlainVector(const Json::Value& array)
    {
        return tarvo::kestrin::detail::jsonArrayToPlainVector(array);
    }
};

} // namespace testsupport
