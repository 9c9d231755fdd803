// Whose rights a version probe runs with: none for a process whose ids or
// program file are unknown, for root's build only a program nobody else
// could have planted, and for another user's build that user's ids; and
// what of that user's answer reaches the report.
#include "ChildAnswer.h"
#include "Eventually.h"
#include "LogCapture.h"
#include "StrictJson.h"
#include "NobodyCredentials.h"
#include "ProcessListImplementation_Linux.h"
#include "ReportGenerator.h"
#include "ReusedInode.h"
#include "VersionResolutionTestSupport.h"

#include <Poco/File.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include <grp.h>
#include <iconv.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarvo::kestrin;
using namespace versiontest;

TEST_F(VersionResolution, AsRootOnlyAProgramNobodyElseCouldPlantIsProbedAndWithoutLoaderVariables)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the rules hold for root only";
    const Json::Value options = parseOut("--version");
    initialize({definition("safe", "Compiler", "outputParsePropertyPolicy", options),
                definition("everyones", "Compiler", "outputParsePropertyPolicy", options),
                definition("foreign", "Compiler", "outputParsePropertyPolicy", options),
                definition("opendir", "Compiler", "outputParsePropertyPolicy", options),
                definition("kslaunched", "Compiler", "outputParsePropertyPolicy", options)});
    const std::string marker = directory.path() + "/probed";
    const std::string body = "touch '" + marker + "'; echo 1.0";

    run("safe", script("safe", "echo \"[$LD_PRELOAD][$LD_AUDIT][$LD_LIBRARY_PATH][$KEPT]\""),
        std::make_shared<ProcessEnvironment>(ProcessEnvironment{{"LD_PRELOAD", "/nowhere/preload.so"},
                                                                {"LD_AUDIT", "/nowhere/audit.so"},
                                                                {"LD_LIBRARY_PATH", "/nowhere"},
                                                                {"KEPT", "kept"}}));
    const std::string everyones = script("everyones", body);
    ASSERT_EQ(0, ::chmod(everyones.c_str(), 0777));
    const std::string foreign = script("foreign", body);
    ASSERT_EQ(0, ::chown(foreign.c_str(), 65534, 65534));
    const std::string openDirectory = directory.path() + "/open";
    Poco::File(openDirectory).createDirectories();
    ASSERT_EQ(0, ::chmod(openDirectory.c_str(), 0777));
    const std::string inOpenDirectory = script("open/opendir", body);
    run("everyones", everyones);
    run("foreign", foreign);
    run("opendir", inOpenDirectory);
    // Through a compiler launcher, the compiler it would run is judged too,
    // and the log names that file.
    const bool launcher = Poco::File("/usr/bin/ccache").exists();
    const std::string launched = script("open/kslaunched", body);
    if (launcher) {
        auto process = grabbed("ccache", "/usr/bin/ccache", "/", "ccache " + launched + " -c a.c");
        process.argv0 = "ccache";
        (void)KsLibImplProbe::reactor(impl)->doOnProcessFound(1, process);
    }

    testsupport::LogCapture capture("warning");
    ASSERT_EQ(0u, impl.processResult());
    EXPECT_EQ(texts({"[][][][kept]"}), versions("safe")[0]);
    EXPECT_FALSE(Poco::File(marker).exists());
    for (const char* name : {"everyones", "foreign", "opendir"})
        EXPECT_EQ(Json::Value(Json::arrayValue), versions(name)) << name;
    std::vector<std::string> skipped;
    for (const auto& line : capture.texts())
        if (line.rfind("Version probe of ", 0) == 0)
            skipped.push_back(line);
    std::vector<std::string> expected = {
        "Version probe of 'everyones' at '" + everyones + "' skipped: writable by others than root",
        "Version probe of 'foreign' at '" + foreign + "' skipped: not owned by root",
        "Version probe of 'opendir' at '" + inOpenDirectory + "' skipped: directory " + openDirectory +
            " is writable by others than root"};
    if (launcher)
        expected.insert(expected.begin() + 2, "Version probe of 'kslaunched' at '" + launched +
                                                  "', which '/usr/bin/ccache' would run, skipped: directory " +
                                                  openDirectory + " is writable by others than root");
    EXPECT_EQ(expected, skipped);
}

namespace {

// The first line a program prints for --version, run by the path given.
std::string firstVersionLine(const std::string& program)
{
    std::string line;
    if (FILE* pipe = ::popen(("'" + program + "' --version 2>&1").c_str(), "r")) {
        char text[512];
        if (std::fgets(text, sizeof text, pipe))
            line = text;
        ::pclose(pipe);
    }
    return line.substr(0, line.find_last_not_of("\r\n") + 1);
}

} // namespace

// Root builds through the compiler cache with "." on its PATH, in a folder
// another user owns; after root's compiles that user puts compilers of their
// own there, and a link to one. Root's probe runs only the compiler found as
// the cache finds it, held and judged: where the user's folder is searched
// first, or holds the compiler named, the probe is skipped naming that file;
// otherwise the real compiler answers. The user's programs never run.
TEST_F(VersionResolution, RootsLauncherProbeRunsOnlyTheCompilerItFindsHeldNeverOneAnotherUserPutThere)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to play another user";
    const std::string cache = "/usr/bin/ccache";
    if (!Poco::File(cache).exists() || !Poco::File("/usr/lib/ccache/cc").exists())
        GTEST_SKIP() << "the compiler cache is not installed";
    const uid_t other = 70411;
    ASSERT_EQ(0, ::chmod(directory.path().c_str(), 0755));
    const std::string project = directory.path() + "/project";
    ASSERT_EQ(0, ::mkdir(project.c_str(), 0755));
    ASSERT_EQ(0, ::chown(project.c_str(), other, other));
    const std::string ranAs = project + "/ran-as";

    struct Case {
        std::string name;     // of the compiler and its definition
        bool masquerade;      // the cache called by the compiler's name, else `ccache <compiler>`
        std::string compiler; // the argument of `ccache <compiler>`
        std::string path;     // the build's PATH
        std::string refused;  // the file the probe is skipped for; empty: the real compiler answers
    };
    const std::vector<Case> cases = {
        {"gcc", false, "gcc", ".:/usr/bin:/bin", project + "/gcc"},
        {"cc", true, "", "/usr/lib/ccache:.:/usr/bin:/bin", project + "/cc"},
        // Nothing of the name there, but the folder is searched first.
        {"c99", false, "c99", ".:/usr/bin:/bin", project + "/c99"},
        {"kslinked", false, project + "/kslinked", "/usr/bin:/bin", project + "/kslinked"},
        {"g++", false, "g++", "/usr/bin:/bin:.", ""},
        {"c++", true, "", "/usr/lib/ccache:/usr/bin:/bin:.", ""},
    };
    std::vector<Json::Value> tools;
    for (const Case& c : cases)
        tools.push_back(definition(c.name, "Compiler", "outputParsePropertyPolicy", parseOut("--version")));
    initialize(tools);
    for (const Case& c : cases) {
        const auto environment = std::make_shared<ProcessEnvironment>(
            ProcessEnvironment{{"PATH", c.path}, {"CCACHE_DIR", directory.path() + "/cache"}});
        if (c.masquerade) {
            runCalled(c.name, cache, "/usr/lib/ccache/" + c.name, environment, project);
        } else {
            auto process = grabbed("ccache", cache, project, "ccache " + c.compiler + " -O2 -c r.c", environment);
            process.argv0 = "ccache";
            (void)KsLibImplProbe::reactor(impl)->doOnProcessFound(1, process);
        }
    }

    // Root's compiles are done: the user puts their programs in place.
    const std::string planted = testsupport::answerOfChild([&] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(other) != 0 || ::setuid(other) != 0)
            return std::string("cannot take the user's ids");
        for (const char* name : {"gcc", "cc", "g++", "c++"}) {
            const std::string file = project + "/" + name;
            std::ofstream(file) << "#!/bin/sh\nid -u >> '" << ranAs << "'\necho '" << name
                                << " (planted-by-attacker) 6.6.6'\n";
            if (::chmod(file.c_str(), 0755) != 0)
                return "cannot plant " + file;
        }
        if (::symlink("/usr/bin/gcc", (project + "/kslinked").c_str()) != 0)
            return std::string("cannot link");
        return std::string("planted");
    });
    ASSERT_EQ("planted", planted);

    testsupport::LogCapture capture("warning");
    ASSERT_EQ(0u, impl.processResult());
    std::ifstream ran(ranAs);
    const std::string uids((std::istreambuf_iterator<char>(ran)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(Poco::File(ranAs).exists()) << "the user's program ran, as uid " << uids;
    for (const Case& c : cases) {
        if (c.refused.empty()) {
            const std::string real = firstVersionLine("/usr/bin/" + c.name);
            ASSERT_FALSE(real.empty()) << c.name;
            ASSERT_EQ(1u, versions(c.name).size()) << c.name << ": " << versions(c.name);
            EXPECT_EQ(real, versions(c.name)[0][0].asString()) << c.name;
            continue;
        }
        EXPECT_EQ(Json::Value(Json::arrayValue), versions(c.name)) << c.name;
        EXPECT_TRUE(contains(capture.texts(), "Version probe of '" + c.name + "' at '" + c.refused + "', which '" +
                                                  cache + "' would run, skipped: directory " + project + " is not owned by root"))
            << c.name << ": " << ::testing::PrintToString(capture.texts());
    }
}

TEST_F(VersionResolution, NothingIsProbedForAProcessWhoseIdsOrProgramFileAreUnknown)
{
    const std::string marker = directory.path() + "/probed";
    initialize({definition("unknown", "Compiler", "outputParsePropertyPolicy", parseOut("--version")),
                definition("unread", "Compiler", "outputParsePropertyPolicy", parseOut("--version")),
                definition("ended", "Compiler", "outputParsePropertyPolicy", parseOut("--version"))});
    const std::string body = "touch '" + marker + "'; echo 1.0";
    const std::string program = script("unknown", body);
    run("unknown", program, nullptr, "/", ProcessCredentials());
    const std::string unread = script("unread", body);
    auto process = grabbed("unread", unread, "/", "unread -c a.c");
    process.exeIdentity = FileIdentity();
    (void)KsLibImplProbe::reactor(impl)->doOnProcessFound(1, process);

    // As a process that ended before the monitor read its program leaves it.
    auto ended = grabbed("ended", "", "/", "ended -c a.c");
    (void)KsLibImplProbe::reactor(impl)->doOnProcessFound(1, ended);

    testsupport::LogCapture capture("warning");
    ASSERT_EQ(0u, impl.processResult());
    EXPECT_EQ(Json::Value(Json::arrayValue), versions("ended"));
    EXPECT_EQ(Json::Value(Json::arrayValue), versions("unknown"));
    EXPECT_EQ(Json::Value(Json::arrayValue), versions("unread"));
    EXPECT_FALSE(Poco::File(marker).exists());
    EXPECT_TRUE(contains(capture.texts(),
                         "Version probe of 'unknown' at '" + program + "' skipped: the ids of the process are not known"));
    // Its file could not be told as it ended: the log names the tool and says so.
    EXPECT_TRUE(contains(capture.texts(), "Version probe of 'unread' at '" + unread +
                                              "' skipped: its process ended before its file could be read; it is "
                                              "reported without a version"));
    EXPECT_TRUE(contains(capture.texts(), "Version probe of 'ended', whose file is unknown, skipped: its process "
                                          "ended before its file could be read; it is reported without a version"))
        << ::testing::PrintToString(capture.texts());
}

// A user names root's git through a link that a compiler's name matches, and
// points git's trace and the loader's debug output into a directory only root
// may write: the probe runs with the user's ids, so nothing appears there.
TEST_F(VersionResolution, AProbeForAnotherUsersBuildRunsWithTheirIdsAndWritesNothingTheyCouldNot)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act for another user";
    const passwd* user = ::getpwnam("nobody");
    ASSERT_NE(nullptr, user);
    const ProcessCredentials nobody = testsupport::nobodyCredentials();
    ASSERT_EQ(0, ::chmod(directory.path().c_str(), 0755));
    const std::string rootOnly = directory.path() + "/root-only";
    ASSERT_EQ(0, ::mkdir(rootOnly.c_str(), 0700));

    initialize({definition("cc-7", "Compiler", "outputParsePropertyPolicy", parseOut("--version")),
                definition("own", "Compiler", "outputParsePropertyPolicy", parseOut("--version"))});
    // /proc names the program behind the link.
    run("cc-7", "/usr/bin/git",
        std::make_shared<ProcessEnvironment>(ProcessEnvironment{{"GIT_TRACE", rootOnly + "/victim"},
                                                                {"LD_DEBUG", "files"},
                                                                {"LD_DEBUG_OUTPUT", rootOnly + "/x"},
                                                                {"PATH", "/usr/bin:/bin"}}),
        "/", nobody);
    // The user's own program is probed too: it runs as its user, who could
    // have run it anyway.
    const std::string own = script("own", "id -u");
    ASSERT_EQ(0, ::chown(own.c_str(), user->pw_uid, user->pw_gid));
    run("own", own, std::make_shared<ProcessEnvironment>(ProcessEnvironment{{"PATH", "/usr/bin:/bin"}}), "/", nobody);

    ASSERT_EQ(0u, impl.processResult());
    std::vector<std::string> written;
    Poco::File(rootOnly).list(written);
    EXPECT_TRUE(written.empty()) << "nothing written where only root may write: " << written.front();
    bool gitAnswered = false;
    for (const Json::Value& line : versions("cc-7")[0])
        gitAnswered = gitAnswered || line.asString().rfind("git version ", 0) == 0;
    EXPECT_TRUE(gitAnswered) << versions("cc-7");
    EXPECT_EQ(texts({std::to_string(user->pw_uid)}), versions("own")[0]);
}

// Programs of one name in root's folder and in another user's are an entry
// each: each probe runs its own file, with the ids, and in the folder, of its
// own process. Two names, their processes seen in both orders.
TEST_F(VersionResolution, AlikeNamedProgramsOfTwoUsersAreEntriesEachProbedWithItsOwnProcess)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act for another user";
    const passwd* user = ::getpwnam("nobody");
    ASSERT_NE(nullptr, user);
    ASSERT_EQ(0, ::chmod(directory.path().c_str(), 0755));
    initialize({definition("cc-x", "Compiler", "outputParsePropertyPolicy", parseOut("--version")),
                definition("cc-y", "Compiler", "outputParsePropertyPolicy", parseOut("--version"))});
    const auto environment = std::make_shared<ProcessEnvironment>(ProcessEnvironment{{"PATH", "/usr/bin:/bin"}});

    struct Program {
        std::string path;
        std::string folder;
        std::string uid;
    };
    std::map<std::string, Program> programs;
    for (const std::string name : {"cc-x", "cc-y"}) {
        std::vector<Program> seen;
        for (const bool others : {false, true}) {
            // An entry names the path that sorts last: one entry names
            // root's program, the other nobody's.
            const bool last = others == (name == "cc-y");
            const std::string folder =
                directory.path() + "/" + (last ? "2-" : "1-") + (others ? "nobody-" : "root-") + name;
            ASSERT_EQ(0, ::mkdir(folder.c_str(), 0755));
            // Run from its descriptor, a script's $0 does not name it.
            const std::string relative = folder.substr(directory.path().size() + 1) + "/" + name;
            const std::string path =
                script(relative, "echo \"" + directory.path() + "/" + relative + " $(id -u) $(pwd)\"");
            if (others) {
                ASSERT_EQ(0, ::chown(folder.c_str(), user->pw_uid, user->pw_gid));
                ASSERT_EQ(0, ::chown(path.c_str(), user->pw_uid, user->pw_gid));
            }
            const Program program{path, folder, std::to_string(others ? user->pw_uid : 0)};
            programs[path] = program;
            seen.push_back(program);
        }
        if (name == "cc-y")
            std::reverse(seen.begin(), seen.end());
        for (const Program& program : seen)
            run(name, program.path, environment, program.folder,
                program.uid == "0" ? ProcessCredentials::ofThisProcess() : testsupport::nobodyCredentials());
    }

    ASSERT_EQ(0u, impl.processResult());
    for (const char* name : {"cc-x", "cc-y"}) {
        const std::vector<Json::Value> entries = compilersNamed(name);
        ASSERT_EQ(2u, entries.size()) << name << ": an entry per user";
        std::set<std::string> uids;
        for (const Json::Value& entry : entries) {
            ASSERT_EQ(1u, entry["envBlockID"].size()) << entry;
            ASSERT_EQ(1u, programs.count(entry["exePath"].asString())) << entry;
            const Program& program = programs[entry["exePath"].asString()];
            EXPECT_EQ(texts({program.path + " " + program.uid + " " + program.folder}),
                      entry["VersionAttributesCollection"][0])
                << name;
            uids.insert(program.uid);
        }
        EXPECT_EQ(2u, uids.size()) << name << ": the entries name both users' programs";
    }
}

namespace {

// A process of `owner` (uid and gid) that runs `path` by the name argv0
// until it is killed.
pid_t startAs(const std::string& path, const char* argv0, uid_t uid, gid_t gid)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
            ::_exit(126);
        char* const argv[] = {const_cast<char*>(argv0), const_cast<char*>("600"), nullptr};
        ::execv(path.c_str(), argv);
        ::_exit(127);
    }
    return child;
}

} // namespace

// A user builds with a copy of their compiler in a folder every user may
// write, and removes it; another file takes its number at its name. A process
// seen while its file still was is probed with that file, held open since;
// one whose file is gone is not probed at all, though a file of its number
// stands at its name.
TEST_F(VersionResolution, AProgramRemovedIsProbedOnlyAsTheFileHeldSinceItsProcessWasSeen)
{
    const ProcessCredentials owner =
        ::geteuid() == 0 ? testsupport::nobodyCredentials() : ProcessCredentials::ofThisProcess();
    ASSERT_TRUE(owner.known);
    ASSERT_EQ(0, ::chmod(directory.path().c_str(), 01777));
    initialize({definition("kscc-held", "Compiler", "outputParsePropertyPolicy", parseOut("--version")),
                definition("kscc-gone", "Compiler", "outputParsePropertyPolicy", parseOut("--version"))});
    const std::string impostor = "#!/bin/sh\necho impostor\n";

    // A copy of sleep stands for the compiler: it lives until the list saw it.
    const std::string held = directory.path() + "/kscc-held";
    Poco::File("/bin/sleep").copyTo(held);
    ASSERT_EQ(0, ::chown(held.c_str(), owner.realUid, owner.realGid));
    ASSERT_EQ(0, ::chmod(held.c_str(), 0755));
    const pid_t running = startAs(held, "kscc-held", owner.realUid, owner.realGid);
    ASSERT_GT(running, 0);
    LinuxProcessList list(KsLibImplProbe::processTraits(impl), "/proc", 0, LinuxProcessList::Events::kNever);
    ASSERT_EQ(0u, list.initialize());
    std::shared_ptr<ProcessInformation> seen;
    EXPECT_TRUE(testsupport::eventually([&] {
        if (list.takeProcessesSnaphot(static_cast<ProcessAttributesFlags>(0xFFFFFFBFu),
                                      static_cast<MandatoryAttributesFlags>(1u)) != 0)
            return false;
        const std::unique_ptr<ProcessSnapshot> snapshot = list.getLastSnaphot();
        for (const auto& record : *snapshot)
            if (record->pid == running && record->argv0 == "kscc-held")
                seen = record;
        return seen != nullptr;
    }));
    ::kill(running, SIGKILL);
    ::waitpid(running, nullptr, 0);
    ASSERT_TRUE(seen);
    EXPECT_TRUE(seen->exePin) << "a tool's file is held";
    (void)KsLibImplProbe::reactor(impl)->doOnProcessFound(1, *seen);
    seen.reset();
    ASSERT_EQ(0, ::unlink(held.c_str()));
    std::ofstream(held) << impostor;
    ASSERT_EQ(0, ::chmod(held.c_str(), 0755));

    const std::string gone = script("kscc-gone", "echo gone 1.0");
    ASSERT_EQ(0, ::chown(gone.c_str(), owner.realUid, owner.realGid));
    run("kscc-gone", gone, nullptr, "/", owner);
    if (!testsupport::replaceTakingItsNumber(gone, impostor))
        GTEST_SKIP() << "no file made beside it took the removed one's number";

    ASSERT_EQ(0u, impl.processResult());
    EXPECT_EQ(1u, versions("kscc-held").size()) << versions("kscc-held");
    EXPECT_EQ(0u, versions("kscc-held")[0][0].asString().rfind("sleep (GNU coreutils) ", 0)) << versions("kscc-held");
    EXPECT_EQ(Json::Value(Json::arrayValue), versions("kscc-gone"));
}

namespace {

// Whether text decodes as UTF-8, judged by the C library's converter rather
// than by the code under test.
bool decodesAsUtf8(const std::string& text)
{
    const iconv_t converter = ::iconv_open("UTF-32LE", "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1))
        return false;
    std::string input = text;
    char* in = &input[0];
    std::size_t inLeft = input.size();
    bool decoded = true;
    while (inLeft > 0 && decoded) {
        char buffer[4096];
        char* out = buffer;
        std::size_t outLeft = sizeof buffer;
        decoded = ::iconv(converter, &in, &inLeft, &out, &outLeft) != static_cast<std::size_t>(-1) || errno == E2BIG;
    }
    ::iconv_close(converter);
    return decoded;
}

// Each piece of another user's text that must not be shown as it is, with
// what is shown instead.
struct Unshown {
    std::string bytes;
    std::string shown;
    unsigned long codePoint; // 0: ill-formed
};

const std::vector<Unshown>& unshown()
{
    static const std::vector<Unshown> pieces = {
        {"\xd8\x9c", "?", 0x061C},         {"\xe2\x80\xa8", "?", 0x2028},      {"\xe2\x80\xa9", "?", 0x2029},
        {"\xef\xbb\xbf", "?", 0xFEFF},     {"\xe2\x80\x8b", "?", 0x200B},      {"\xe2\x81\xa0", "?", 0x2060},
        {"\xc2\xad", "?", 0x00AD},         {"\xf3\xa0\x80\x81", "?", 0xE0001}, {"\xf3\xa0\x81\x81", "?", 0xE0041},
        {"\xf3\xa0\x81\xbf", "?", 0xE007F}, {"\xef\xbf\xb9", "?", 0xFFF9},     {"\xef\xbf\xba", "?", 0xFFFA},
        {"\xef\xbf\xbb", "?", 0xFFFB},     {"\xe2\x80\x8f", "?", 0x200F},      {"\xe2\x80\xae", "?", 0x202E},
        {"\xc2\x9b", "?", 0x009B},         {"\x1b", "?", 0x1B},
        // Each stray byte the Latin-1 character of its number, a C1 one '?'.
        {"\xc0\xaf", "\xc3\x80\xc2\xaf", 0}, {"\xe0\x80\xaf", "\xc3\xa0?\xc2\xaf", 0},
        {"\xed\xa0\x80", "\xc3\xad\xc2\xa0?", 0}, {"\xf8\x88\x80\x80\x80", "\xc3\xb8????", 0},
        {"\xc3", "\xc3\x83", 0}, {"\xff", "\xc3\xbf", 0}, {"\x80", "?", 0}, {"\xf0\x9f\x98", "\xc3\xb0??", 0},
    };
    return pieces;
}

} // namespace

// A user's compiler answers its version switch with text that hides or
// reorders itself and with bytes that are not UTF-8, and an option of theirs
// holds the same: every report decodes as UTF-8, the plain-text and HTML ones
// show each hidden character as '?' and each stray byte as its Latin-1
// character; JSON escapes the hidden ones. The working document keeps what
// the program printed.
TEST_F(VersionResolution, AnotherUsersTextThatHidesItselfOrIsNotUtf8ReachesEveryReportShownAsUtf8)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act for another user";
    const ProcessCredentials user = testsupport::userOfItsOwn(70541);
    // A match reads an ASCII control as the blank it stands for.
    std::string bytes, shown, printed, matched, matchShown, inJson, matchInJson;
    for (const Unshown& piece : unshown()) {
        bytes += piece.bytes;
        shown += piece.shown;
        const bool control = piece.codePoint != 0 && piece.codePoint < 0x20;
        matched += control ? " " : piece.bytes;
        matchShown += control ? " " : piece.shown;
        inJson += piece.codePoint != 0 ? piece.bytes : piece.shown;
        matchInJson += control ? " " : piece.codePoint != 0 ? piece.bytes : piece.shown;
        for (const char c : piece.bytes) {
            char octal[8];
            std::snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned char>(c));
            printed += octal;
        }
    }
    ASSERT_EQ(0, ::chmod(directory.path().c_str(), 0755));
    initialize({definition("kscc-rtl", "Compiler", "outputParsePropertyPolicy", parseOut("--version")),
                definition("kscc-match", "Compiler", "outputParsePropertyPolicy", parseOut("--version", "kscc .*"))});
    for (const std::string name : {"kscc-rtl", "kscc-match"}) {
        const std::string program = script(name, "printf 'kscc " + printed + "lve 1.0 '; id -u");
        ASSERT_EQ(0, ::chown(program.c_str(), user.realUid, user.realGid));
        auto process = grabbed(name, program, "/", name + " -c -fname=" + bytes + "x a.c");
        process.credentials = user;
        (void)KsLibImplProbe::reactor(impl)->doOnProcessFound(1, process);
    }

    ASSERT_EQ(0u, impl.processResult());
    // Its own answer, as its own user: the probe ran; line and match alike
    // keep their bytes.
    ASSERT_EQ(texts({"kscc " + bytes + "lve 1.0 70541"}), versions("kscc-rtl")[0]);
    EXPECT_EQ(texts({"kscc " + matched + "lve 1.0 70541"}), versions("kscc-match")[0]);
    const auto render = [&](ReportFormat format) {
        auto generator = ReportGenerator::create(impl.workingJson(), format);
        generator->generate(true);
        std::string text;
        generator->getGeneratedTextData(text);
        return text;
    };
    const std::string version = "kscc " + shown + "lve 1.0 70541";
    const std::string matchVersion = "kscc " + matchShown + "lve 1.0 70541";
    const std::string report = render(kPlainTextReport);
    const std::string html = render(kHtmlReport);
    const std::string json = render(kJsonReport);
    for (const std::string* text : {&report, &html, &json})
        EXPECT_TRUE(decodesAsUtf8(*text)) << *text;
    for (const Unshown& piece : unshown()) {
        // A stray byte's bytes are within the letters that show it.
        if (piece.codePoint != 0) {
            EXPECT_EQ(std::string::npos, report.find(piece.bytes)) << ::testing::PrintToString(piece.bytes);
            EXPECT_EQ(std::string::npos, html.find("&#" + std::to_string(piece.codePoint) + ";")) << piece.codePoint;
        }
    }
    EXPECT_NE(std::string::npos, report.find(version)) << report;
    EXPECT_NE(std::string::npos, report.find(matchVersion)) << report;
    EXPECT_NE(std::string::npos, report.find("Options: -c -fname=" + shown + "x")) << report;
    // HTML writes each letter beyond ASCII as a reference.
    EXPECT_NE(std::string::npos, html.find("&#192;&#175;")) << html;
    EXPECT_NE(std::string::npos, html.find("lve 1.0 70541")) << html;


    Json::Value parsed;
    std::string errors;
    ASSERT_TRUE(testsupport::parseStrictJson(json, parsed, errors)) << errors << json;
    for (const std::string name : {"kscc-rtl", "kscc-match"}) {
        const Json::Value& entry = parsed["Found Tools"]["Compiler"][name];
        EXPECT_EQ("kscc " + (name == "kscc-rtl" ? inJson : matchInJson) + "lve 1.0 70541",
                  entry["VersionAttributesCollection"][0][0].asString())
            << json;
        const Json::Value& options = entry["ToolsOptionsCollections"];
        EXPECT_NE(options.end(), std::find(options.begin(), options.end(), Json::Value("-fname=" + inJson + "x")))
            << json;
    }
}
