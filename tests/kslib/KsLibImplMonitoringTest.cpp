// The core with the real process monitor: processes started by the test are
// detected, delivered to the listener and processed into found tools. Other
// processes of the host are grabbed too, so only the test's own are judged.
#include "Eventually.h"
#include "HeldCompile.h"
#include "KsCoreTestSupport.h"
#include "KsLibImpl.h"
#include "KsLibImplProbe.h"

#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Path.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>
#include <Poco/TemporaryFile.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <initializer_list>
#include <map>
#include <sstream>

using namespace tarvo::kestrin;
using kscoretest::memberNames;
using testsupport::KsLibImplProbe;

namespace {

// Executable names no other test run can share: the process name is the
// file name of what was executed, cut to 15 characters.
std::string uniqueName(const std::string& role)
{
    // The result has the form "k", then the process id, then the role. For example, pid 12345 with
    // role "cc" gives "k12345cc". With a process id of up to 7 digits, the longest role, "seen",
    // gives 12 characters, which stays within the 15-character limit.
    return "k" + std::to_string(::getpid()) + role;
}

std::string builtInDocument()
{
    // Three makeParent calls lead from this source file's path up to the directory that holds
    // tests. From there the path descends to the built-in ToolDefinitions.json.
    Poco::Path source(__FILE__);
    source.makeParent().makeParent().makeParent();
    source.pushDirectory("foundation").pushDirectory("Kestrin").pushDirectory("src").pushDirectory("resources");
    source.setFileName("ToolDefinitions.json");
    Poco::FileInputStream in(source.toString());
    std::string text;
    Poco::StreamCopier::copyToString(in, text);
    return text;
}

using testsupport::eventually;

// Returns the first group whose exePath matches, or nullptr when no group was run from that path.
const Json::Value* groupRunFrom(const Json::Value& groups, const std::string& exePath)
{
    for (const Json::Value& group : groups)
        if (group["exePath"].asString() == exePath)
            return &group;
    return nullptr;
}

} // namespace

TEST(KsLibImplMonitoring, ProcessesOfABuildAreDetectedAndBecomeFoundTools)
{
    const std::string cc = uniqueName("cc"), cxx = uniqueName("cxx"), make = uniqueName("mk"),
                      other = uniqueName("x");
    Json::Value document = kscoretest::smallTddDocument();
    // The first definition is given the cc and cxx names and the third one the make name. Later
    // checks expect them as KsCC and KsMake, while "other" matches nothing.
    document["tools"][0]["NamesArrayMatcher"] = Json::Value(Json::arrayValue);
    document["tools"][0]["NamesArrayMatcher"].append(cc);
    document["tools"][0]["NamesArrayMatcher"].append(cxx);
    document["tools"][2]["NamesArrayMatcher"] = Json::Value(Json::arrayValue);
    document["tools"][2]["NamesArrayMatcher"].append(make);

    Poco::TemporaryFile directory;
    directory.createDirectories();
    std::map<std::string, std::string> paths;
    for (const auto& name : {cc, cxx, make, other}) {
        Poco::Path path(Poco::Path::forDirectory(directory.path()));
        path.setFileName(name);
        // Each role gets a renamed copy of /bin/sleep, so the process name seen by the monitor is
        // the unique name.
        Poco::File("/bin/sleep").copyTo(path.toString());
        paths[name] = path.toString();
    }

    kscoretest::RecordingListener listener;
    KsLibImpl impl;
    ASSERT_EQ(0u, impl.initialize(&listener, kscoretest::toText(document)));
    kscoretest::noProjectFile(impl.workingJson());
    ASSERT_EQ(0u, impl.skipActiveProcesses());
    ASSERT_EQ(0u, impl.startMonitor());
    // Side by side, and alive until the monitor has seen them, however slow
    // its snapshots are.
    std::vector<Poco::ProcessHandle> running;
    auto launch = [&](std::initializer_list<std::string> names) {
        for (const auto& name : names)
            running.push_back(Poco::Process::launch(paths[name], {"600"}, directory.path(), nullptr, nullptr, nullptr));
    };
    // Counts events per process name, keeping only the test's own executables and ignoring the
    // rest of the host.
    auto ownEvents = [&] {
        std::map<std::string, int> counts;
        for (const auto& event : listener.events())
            if (paths.count(event.processName))
                ++counts[event.processName];
        return counts;
    };
    // The executable seen first keeps the definition's name, so the second
    // one starts only after both runs of the first were detected.
    launch({make, cc, cc});
    // Both cc runs must be detected before cxx starts, so that cc is the executable seen first.
    EXPECT_TRUE(eventually([&] { return ownEvents()[cc] == 2; }));
    launch({cxx, other});
    // All four names must be detected, with cc still at 2, before the processes are killed.
    EXPECT_TRUE(eventually([&] { return ownEvents().size() == 4 && ownEvents()[cc] == 2; }));
    // Killing and reaping the processes before the stop keeps them from outliving the test.
    for (auto& handle : running) {
        Poco::Process::kill(handle);
        handle.wait();
    }
    ASSERT_EQ(0u, impl.stopMonitor());

    // One event per process, with its executable, on the event thread.
    EXPECT_EQ((std::map<std::string, int>{{cc, 2}, {cxx, 1}, {make, 1}, {other, 1}}), ownEvents());
    for (const auto& event : listener.events()) {
        if (paths.count(event.processName)) {
            EXPECT_EQ(paths[event.processName], event.executablePath);
        }
    }
    // Every event arrived on a single thread, and that thread is not the test's own.
    const auto threads = listener.threads();
    ASSERT_EQ(1u, threads.size());
    EXPECT_NE(std::this_thread::get_id(), *threads.begin());

    ASSERT_EQ(0u, impl.processResult());
    const Json::Value& doc = impl.workingJson();
    // processResult consumes these intermediate collections and removes them from the document.
    for (const char* consumed : {"GrabbedProcessesCollection", "MatchedProcessesCollection",
                                 "MatchedToolsCollection", "UnmatchedProcessesCollection"})
        EXPECT_FALSE(doc.isMember(consumed)) << consumed;

    const Json::Value& compilers = doc["Found Tools"]["Compiler"];
    ASSERT_TRUE(compilers.isMember("KsCC"));
    EXPECT_EQ(paths[cc], compilers["KsCC"]["exePath"].asString());
    // Both cc runs are merged into one entry that carries two envBlockID values.
    EXPECT_EQ(2u, compilers["KsCC"]["envBlockID"].size()) << "both runs, one entry";
    ASSERT_EQ(2u, compilers.size());
    // Member names come back sorted, so "KsCC" comes before the derived "KsCC …" entry, and index
    // 1 is the entry created for the second executable.
    const std::string derived = compilers.getMemberNames()[1];
    EXPECT_EQ(0u, derived.rfind("KsCC ", 0));
    EXPECT_EQ(paths[cxx], compilers[derived]["exePath"].asString());
    // The derived entry keeps the definition's name as its report caption.
    EXPECT_EQ("KsCC", compilers[derived]["reportToolNameCaption"].asString());

    const Json::Value& grouped = doc["GroupedMatchedToolsCollection"];
    const Json::Value* ccGroup = groupRunFrom(grouped["Compiler"], paths[cc]);
    ASSERT_NE(nullptr, ccGroup);
    EXPECT_EQ(directory.path(), (*ccGroup)["curDir"].asString());
    EXPECT_EQ("Compiler", (*ccGroup)["toolRole"].asString());
    // Both cc runs had the same command line ending in " 600", and the group holds it once.
    ASSERT_EQ(1u, (*ccGroup)["CmdLinesCollection"].size()) << "the same command line, once";
    EXPECT_NE(std::string::npos, (*ccGroup)["CmdLinesCollection"][0].asString().find(" 600"));
    ASSERT_TRUE(doc["Found Tools"]["Build Automation System"].isMember("KsMake"));
    EXPECT_EQ(paths[make], doc["Found Tools"]["Build Automation System"]["KsMake"]["exePath"].asString());

    // The unmatched executable is reported under Unmatched Tools with its own name.
    const Json::Value* otherGroup = groupRunFrom(doc["Unmatched Tools"], paths[other]);
    ASSERT_NE(nullptr, otherGroup);
    EXPECT_EQ(other, (*otherGroup)["exeName"].asString());

    EXPECT_EQ(0u, impl.finalize());
}

TEST(KsLibImplMonitoring, TheBuiltInDocumentRecognisesARealCompilerRun)
{
    Poco::TemporaryFile directory;
    directory.createDirectories();
    {
        Poco::FileOutputStream source(directory.path() + "/unit.cpp");
        source << "#include <iostream>\nint main() { std::cout << 1; }\n";
    }

    // The document as built in, but for stop time-outs that suit a loaded host.
    Json::Value document;
    // The built-in document is checked for a monitorRate of 20, and its stop bounds are raised to
    // 600000 ms.
    ASSERT_TRUE(Json::Reader().parse(builtInDocument(), document));
    EXPECT_EQ(20, document["Configuration"]["monitorRate"].asInt());
    document["Configuration"]["monitorStopTimeout"] = 600000;
    document["Configuration"]["eventGeneratorStopTimeout"] = 600000;

    kscoretest::RecordingListener listener;
    KsLibImpl impl;
    ASSERT_EQ(0u, impl.initialize(&listener, kscoretest::toText(document)));
    kscoretest::noProjectFile(impl.workingJson());
    ASSERT_EQ(0u, impl.skipActiveProcesses());
    ASSERT_EQ(0u, impl.startMonitor());
    {
        // The compile waits at its assembler until a process started after
        // that has been seen: the snapshot that saw it saw g++ as well.
        testsupport::HeldCompile held(directory.path());
        Poco::ProcessHandle compile = Poco::Process::launch(
            "/usr/bin/g++", {"-c", "-DKS_PROBE=1", "unit.cpp", "-o", "unit.o"}, directory.path(), nullptr, nullptr,
            nullptr, held.environment());
        // Waits until the compile is parked at its assembler.
        EXPECT_TRUE(eventually([&] { return held.holding(); }));
        const std::string marker = uniqueName("seen");
        const std::string markerPath = directory.path() + "/" + marker;
        Poco::File("/bin/sleep").copyTo(markerPath);
        Poco::ProcessHandle seen = Poco::Process::launch(markerPath, {"600"}, directory.path(), nullptr, nullptr,
                                                         nullptr);
        // Polls the listener until the marker process has been delivered, which means the snapshot
        // that saw it also saw g++.
        EXPECT_TRUE(eventually([&] {
            for (const auto& event : listener.events())
                if (event.processName == marker)
                    return true;
            return false;
        }));
        Poco::Process::kill(seen);
        seen.wait();
        // Lets the compile finish, and it must exit with status 0.
        held.release();
        EXPECT_EQ(0, compile.wait());
    }
    ASSERT_EQ(0u, impl.stopMonitor());
    ASSERT_EQ(0u, impl.processResult());

    const Json::Value* group = nullptr;
    // Picks the g++ group run in this test's directory. If several match, the last one wins.
    for (const Json::Value& candidate : impl.workingJson()["GroupedMatchedToolsCollection"]["Compiler"])
        if (candidate["curDir"].asString() == directory.path() && candidate["exeName"].asString() == "g++")
            group = &candidate;
    ASSERT_NE(nullptr, group) << "the compiler run was not grabbed";
    const std::string entry = (*group)["name"].asString();
    // Resolving the group's entry name by alias must lead to the GNU definition's name.
    EXPECT_EQ("GNU Compiler Collection C/C++", KsLibImplProbe::resolveTddEntryNameByAlias(impl, entry));
    const Json::Value& found = impl.workingJson()["Found Tools"]["Compiler"][entry];
    EXPECT_EQ("GNU Compiler Collection C/C++", found["reportToolNameCaption"].asString());
    EXPECT_TRUE(impl.compilersDetected());

    // Its command line is read with the definition's switches, and the
    // version is the line the compiler prints when called as the build
    // called it.
    EXPECT_EQ("KS_PROBE=1", (*group)["CppDefinitionsCollection"][0].asString());
    EXPECT_EQ("unit.cpp", (*group)["CompilationUnitsCollection"][0].asString());
    EXPECT_TRUE((*group)["ToolOptionsCollection"].empty()) << "-c and -o are skipped";
    std::string versionLine;
    Poco::Pipe outputPipe;
    // Runs g++ --version and keeps the first output line to compare against the stored version.
    Poco::ProcessHandle probe =
        Poco::Process::launch("/usr/bin/g++", {"--version"}, nullptr, &outputPipe, nullptr);
    Poco::PipeInputStream output(outputPipe);
    std::getline(output, versionLine);
    probe.wait();
    // Exactly one version attribute is expected, holding that single line.
    ASSERT_EQ(1u, found["VersionAttributesCollection"].size()) << found;
    EXPECT_EQ(versionLine, found["VersionAttributesCollection"][0][0].asString());
    EXPECT_EQ(1u, found["VersionAttributesCollection"][0].size());
    EXPECT_EQ(0u, impl.finalize());
}
