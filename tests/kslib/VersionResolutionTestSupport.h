// Fixture of the version-resolution tests: definitions that ask for a
// probe, tools made of shell text, and an analysis core that is shown the
// processes that ran them.
#pragma once

#include "KsCoreTestSupport.h"
#include "KsLibImpl.h"
#include "KsLibImplProbe.h"
#include "ProcessMonitorReactor.h"

#include <Poco/File.h>
#include <Poco/TemporaryFile.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace versiontest {

using namespace tarvo::kestrin;
using kscoretest::grabbed;
using kscoretest::texts;
using testsupport::KsLibImplProbe;

// A definition matched by its own executable name.
inline Json::Value definition(const std::string& name, const std::string& role, const Json::Value& policy,
                       const Json::Value& options)
{
    Json::Value tool;
    tool["name"] = name;
    tool["toolRole"] = role;
    tool["NamesArrayMatcher"] = texts({name});
    if (role == "Compiler") {
        tool["switchPrefix"] = texts({"-"});
        tool["includeSwitch"] = "-I";
        tool["defineSwitch"] = "-D";
        tool["sourceExtension"] = texts({"c"});
    }
    if (!policy.isNull())
        tool["versionResolutionPolicy"] = policy;
    if (!options.isNull())
        tool["versionParseOutOptions"] = options;
    return tool;
}

inline Json::Value parseOut(const Json::Value& versionSwitch, const Json::Value& expression = Json::Value())
{
    Json::Value options(Json::objectValue);
    if (!versionSwitch.isNull())
        options["versionTextCmdSwitch"] = versionSwitch;
    if (!expression.isNull())
        options["versionRecognitionRegexp"] = expression;
    return options;
}

inline bool contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class VersionResolution : public ::testing::Test {
protected:
    void SetUp() override { directory.createDirectories(); }
    void TearDown() override
    {
        if (initialized) {
            EXPECT_EQ(0u, impl.finalize());
        }
    }

    // A tool that runs the given shell text.
    std::string script(const std::string& name, const std::string& body)
    {
        const std::string path = directory.path() + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        Poco::File(path).setExecutable(true);
        return path;
    }

    // The stage reads the definitions as the working document holds them,
    // also those the validator would refuse: they replace the valid ones,
    // without version members, that initialisation took.
    void initialize(const std::vector<Json::Value>& tools)
    {
        Json::Value document = kscoretest::smallTddDocument();
        document["tools"] = Json::Value(Json::arrayValue);
        Json::Value definitions(Json::arrayValue);
        for (const auto& tool : tools) {
            definitions.append(tool);
            Json::Value valid = tool;
            valid.removeMember("versionResolutionPolicy");
            valid.removeMember("versionParseOutOptions");
            document["tools"].append(valid);
        }
        ASSERT_EQ(0u, impl.initialize(nullptr, kscoretest::toText(document)));
        kscoretest::noProjectFile(impl.workingJson());
        impl.workingJson()["CDD"]["tools"] = definitions;
        initialized = true;
    }

    void run(const std::string& name, const std::string& exePath, ProcessEnvironmentPtr environment = nullptr,
             const std::string& workingDir = "/",
             const ProcessCredentials& credentials = ProcessCredentials::ofThisProcess())
    {
        ASSERT_TRUE(initialized);
        auto process = grabbed(name, exePath, workingDir, name + " -c a.c", environment);
        process.credentials = credentials;
        (void)KsLibImplProbe::reactor(impl)->doOnProcessFound(1, process);
    }

    // A process started by the name argv0, of the file at exePath.
    void runCalled(const std::string& name, const std::string& exePath, const std::string& argv0,
                   ProcessEnvironmentPtr environment, const std::string& workingDir = "/")
    {
        ASSERT_TRUE(initialized);
        auto process = grabbed(name, exePath, workingDir, argv0 + " -c a.c", environment);
        process.argv0 = argv0;
        (void)KsLibImplProbe::reactor(impl)->doOnProcessFound(1, process);
    }

    const Json::Value& found(const std::string& role, const std::string& name)
    {
        return impl.workingJson()["Found Tools"][role][name];
    }

    const Json::Value& versions(const std::string& name) { return found("Compiler", name)["VersionAttributesCollection"]; }

    // The compiler entries of that executable name, whoever ran them.
    std::vector<Json::Value> compilersNamed(const std::string& exeName)
    {
        std::vector<Json::Value> entries;
        for (const Json::Value& entry : impl.workingJson()["Found Tools"]["Compiler"])
            if (entry["exeName"].asString() == exeName)
                entries.push_back(entry);
        return entries;
    }

    Poco::TemporaryFile directory;
    KsLibImpl impl;
    bool initialized = false;
};

} // namespace versiontest
