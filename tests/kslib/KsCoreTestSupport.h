// Fixtures of the analysis core's tests: a small tool-definition document,
// grabbed-process records, and a listener that records what reaches it.
#pragma once

#include "EnvBlocksMap.h"
#include "FileIdentityOf.h"
#include "IKSLibEventsListener.h"
#include "ProcessInformation.h"

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <sys/stat.h>

#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kscoretest {

// Four tools, one per role that the tests look at; the executable names are
// unusual so that no process of the host matches by chance. The stop
// time-outs are generous: a snapshot of a loaded host can take long.
inline Json::Value smallTddDocument()
{
    static const char* const kText = R"({
  "Configuration": {"monitorRate": 20, "monitorStopTimeout": 600000, "eventGeneratorStopTimeout": 600000},
  "Defaults": {"defaultRSPPrefixesArray": ["@"], "defaultSourceExtensions": ["c"], "defaultRSPEncoding": "ASCII"},
  "tools": [
    {"name": "KsCC", "toolRole": "Compiler", "NamesArrayMatcher": ["kscc", "kscxx", "kscpp"],
     "switchPrefix": ["-"], "includeSwitch": "-I", "defineSwitch": "-D", "sourceExtension": ["c"]},
    {"name": "KsLD", "toolRole": "Linker", "NamesArrayMatcher": ["ksld"], "linkSwitch": "-l",
     "libraryExtensions": ["a"]},
    {"name": "KsMake", "toolRole": "BAS", "NamesArrayMatcher": ["ksmake", "ksgmake"]},
    {"name": "KsVCS", "toolRole": "VCS", "NamesArrayMatcher": ["ksvcs"]}
  ]
})";
    Json::Value document;
    Json::Reader().parse(kText, document);
    return document;
}

inline std::string toText(const Json::Value& document)
{
    return Json::FastWriter().write(document);
}

inline std::string smallTdd()
{
    return toText(smallTddDocument());
}

// The small document with its "Configuration" replaced.
inline std::string smallTddWithConfiguration(const Json::Value& configuration)
{
    Json::Value document = smallTddDocument();
    document["Configuration"] = configuration;
    return toText(document);
}

inline tarvo::kestrin::ProcessInformation grabbed(const std::string& name, const std::string& exePath,
                                                  const std::string& workingDir, const std::string& cmdLine,
                                                  tarvo::kestrin::ProcessEnvironmentPtr environment = nullptr)
{
    static int pid = 1000;
    tarvo::kestrin::ProcessInformation info(tarvo::kestrin::ProcessEntry(name, ++pid, 1));
    info.exePath = exePath;
    // As the reader finds it through the exe link: the file the path names.
    info.exeIdentity = testsupport::fileIdentityOf(exePath);
    info.workingDir = workingDir;
    info.cmdLine = cmdLine;
    info.rawCmdLine = cmdLine;
    info.environment = environment;
    // Our own processes: what is run for them runs as we do.
    info.credentials = tarvo::kestrin::ProcessCredentials::ofThisProcess();
    return info;
}

// An "envBlockID" array naming one registered process of the given ids (ours
// by default): groups made by hand act with them as the stages would.
inline Json::Value blocksOf(const tarvo::kestrin::ProcessCredentials& credentials =
                                tarvo::kestrin::ProcessCredentials::ofThisProcess())
{
    static int next = 0;
    const std::string id = "test-block-" + std::to_string(++next);
    auto& registry = tarvo::kestrin::core::EnvBlocksMap::instance();
    registry.insert(id, std::make_shared<tarvo::kestrin::core::EnvBlocksMap::Block>());
    registry.insertCredentials(id, credentials);
    Json::Value blocks(Json::arrayValue);
    blocks.append(id);
    return blocks;
}

class RecordingListener : public tarvo::kestrin::IKSLibEventsListener {
public:
    void onProcessDetected(const tarvo::kestrin::ProcessDetectedEvent& event) override
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _events.push_back(event);
        _threads.insert(std::this_thread::get_id());
    }

    std::vector<tarvo::kestrin::ProcessDetectedEvent> events() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _events;
    }

    std::set<std::thread::id> threads() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _threads;
    }

private:
    mutable std::mutex _mutex;
    std::vector<tarvo::kestrin::ProcessDetectedEvent> _events;
    std::set<std::thread::id> _threads;
};

// A JSON array of the given texts.
inline Json::Value texts(const std::vector<std::string>& values)
{
    Json::Value array(Json::arrayValue);
    for (const auto& value : values)
        array.append(value);
    return array;
}

// What setProjectFile leaves when the user names no project file: the
// pipeline needs it to run to its end.
inline void noProjectFile(Json::Value& document)
{
    document["Project Info"]["Project File"] = "";
}

inline std::vector<std::string> memberNames(const Json::Value& object)
{
    return object.isObject() ? object.getMemberNames() : std::vector<std::string>();
}

} // namespace kscoretest
