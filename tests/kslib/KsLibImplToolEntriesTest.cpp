// Which processes make one tool entry, and whose file answers for it: a user's
// like-named compiler beside root's real gcc, and a compiler cache's launcher
// on a warm cache, each seen as real processes through /proc.
#include "Eventually.h"
#include "HeldCompile.h"
#include "ProcessListImplementation_Linux.h"
#include "VersionResolutionTestSupport.h"

#include <Poco/File.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <set>

using namespace tarvo::kestrin;
using namespace versiontest;

namespace {

// This test's made-up user.
constexpr uid_t kUser = 70400;

// What start runs: argv is passed to execve as given, so it must begin with the program's own
// name; a uid of 0 leaves the test's own ids unchanged rather than switching to root.
struct Started {
    std::string path;
    std::vector<std::string> argv;
    std::vector<std::string> environment;
    std::string folder;
    uid_t uid = 0;
};

// Runs the program as uid (its own group too) unless that is root's.
pid_t start(const Started& what)
{
    // These char pointers point into the strings of what, so what must outlive the exec; each
    // vector ends with the null that execve needs.
    std::vector<char*> argv;
    for (const std::string& arg : what.argv)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> environment;
    for (const std::string& variable : what.environment)
        environment.push_back(const_cast<char*>(variable.c_str()));
    environment.push_back(nullptr);
    const pid_t child = ::fork();
    // In the child, each failing step exits with its own status: 125 for the folder, 126 for the
    // ids, 127 when execve returns.
    if (child == 0) {
        if (::chdir(what.folder.c_str()) != 0)
            ::_exit(125);
        // Supplementary groups are dropped and the gid set before setuid, because once setuid has
        // given up root they could no longer be changed; the gid is taken equal to the uid.
        if (what.uid != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(what.uid) != 0 || ::setuid(what.uid) != 0))
            ::_exit(126);
        ::execve(what.path.c_str(), argv.data(), environment.data());
        ::_exit(127);
    }
    // The parent gets the child's pid, or -1 if fork failed, which callers check with ASSERT_GT.
    return child;
}

// The records of the processes as the monitor's list reads them, once each
// runs its program: its ids known and its command line holding the text
// given.
std::vector<std::shared_ptr<ProcessInformation>> seen(KsLibImpl& impl, const std::map<pid_t, std::string>& pids)
{
    // This is a separate process list over /proc, used only to take snapshots; if it fails to
    // initialize, the result is empty.
    LinuxProcessList list(KsLibImplProbe::processTraits(impl), "/proc", 0, LinuxProcessList::Events::kNever);
    std::map<pid_t, std::shared_ptr<ProcessInformation>> records;
    if (list.initialize() != 0)
        return {};
    // Snapshots are retaken until each pid has a record with known credentials whose command line
    // holds its text. Before execve, a forked child still shows the test's own command line, so
    // the text check waits for the exec.
    testsupport::eventually([&] {
        if (list.takeProcessesSnaphot(static_cast<ProcessAttributesFlags>(0xFFFFFFBFu),
                                      static_cast<MandatoryAttributesFlags>(1u)) != 0)
            return false;
        const std::unique_ptr<ProcessSnapshot> snapshot = list.getLastSnaphot();
        for (const auto& record : *snapshot)
            if (pids.count(record->pid) && record->credentials.known &&
                record->cmdLine.find(pids.at(record->pid)) != std::string::npos)
                records[record->pid] = record;
        return records.size() == pids.size();
    });
    // Records come out in pid order from the map. The result of eventually is not checked here, so
    // callers compare the count with the pids they asked for.
    std::vector<std::shared_ptr<ProcessInformation>> found;
    for (const auto& record : records)
        found.push_back(record.second);
    return found;
}

// Only the first line of output is kept, at most 511 bytes as read by fgets, without its newline;
// a failed popen or no output gives an empty string.
std::string firstLineOf(const std::string& command)
{
    std::string line;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        if (std::fgets(buffer, sizeof(buffer), pipe))
            line = buffer;
        ::pclose(pipe);
    }
    return line.substr(0, line.find('\n'));
}

// Duplicates collapse into one, so holds tells only whether a text is present, not how often.
std::set<std::string> textSet(const Json::Value& array)
{
    std::set<std::string> result;
    for (const Json::Value& text : array)
        result.insert(text.asString());
    return result;
}

bool holds(const Json::Value& array, const std::string& text)
{
    return textSet(array).count(text) != 0;
}

} // namespace

// Root compiles with the real gcc; a user compiles with a gcc of their own at
// a path that sorts after root's. Each is an entry with its own options and
// its own program's version.
TEST_F(VersionResolution, AnotherUsersGccIsAnEntryOfItsOwnAndNeverAnswersForRoots)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to play another user";
    if (!Poco::File("/usr/bin/gcc").exists())
        GTEST_SKIP() << "needs /usr/bin/gcc";
    initialize({definition("gcc", "Compiler", "outputParsePropertyPolicy", parseOut("--version"))});

    // The user's folder sorts after /usr/bin.
    char folderName[] = "/var/tmp/ks-entries-XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(folderName));
    const std::string folder = folderName;
    // A shared_ptr holding a null pointer still calls its deleter, so the folder is removed when
    // the test returns, even through a failed ASSERT.
    const auto removeFolder = std::shared_ptr<void>(nullptr, [&folder](void*) {
        (void)std::system(("rm -rf '" + folder + "'").c_str());
    });
    // The folder is opened to others, and the copied program is made kUser's own, so that user can
    // reach and run it.
    ASSERT_EQ(0, ::chmod(folder.c_str(), 0755));
    const std::string own = folder + "/gcc";
    Poco::File(KESTRIN_FAKE_VERSION_WRAPPER).copyTo(own);
    ASSERT_EQ(0, ::chown(own.c_str(), kUser, kUser));
    ASSERT_EQ(0, ::chmod(own.c_str(), 0755));
    const std::string release = folder + "/release";
    const std::string fakeVersion = "gcc (Debian 99.9.9-1) 99.9.9";

    std::ofstream(directory.path() + "/a.c") << "int f(void) { return 1; }\n";
    // Root's gcc runs with the PATH that held provides; held is released only after both processes
    // were seen.
    testsupport::HeldCompile held(directory.path());
    const pid_t roots = start({"/usr/bin/gcc",
                               {"/usr/bin/gcc", "-O2", "-c", "a.c", "-o", "a.o"},
                               {"PATH=" + held.environment().at("PATH")},
                               directory.path(),
                               0});
    const pid_t users = start({own,
                               {own, "-O3", "-fks-user", "-c", "b.c", "-o", "b.o"},
                               {"PATH=/usr/bin:/bin", "KS_FAKE_VERSION=" + fakeVersion, "KS_FAKE_HOLD=" + release},
                               folder,
                               kUser});
    ASSERT_GT(roots, 0);
    ASSERT_GT(users, 0);
    // Each text ends in a space after the first option, so it matches only its own process's
    // command line and not the other's.
    const auto records = seen(impl, {{roots, "/usr/bin/gcc -O2 "}, {users, own + " -O3 "}});
    held.release();
    // The release file is created only after the snapshot, and both children are reaped before the
    // asserts below, so no process is left running if a check fails.
    std::ofstream(release).close();
    int status = 0;
    EXPECT_EQ(roots, ::waitpid(roots, &status, 0));
    EXPECT_EQ(users, ::waitpid(users, &status, 0));
    ASSERT_EQ(2u, records.size()) << "both compiles were seen";
    for (const auto& record : records)
        (void)KsLibImplProbe::reactor(impl)->doOnProcessFound(1, *record);

    ASSERT_EQ(0u, impl.processResult());
    const std::string realVersion = firstLineOf("/usr/bin/gcc --version");
    ASSERT_FALSE(realVersion.empty());
    const std::vector<Json::Value> entries = compilersNamed("gcc");
    ASSERT_EQ(2u, entries.size()) << impl.workingJson()["Found Tools"];
    // usersEntry flips every check. The user's entry must carry -O3, -fks-user and the fake
    // version and lack -O2 and the real version; root's entry must be the reverse.
    for (const Json::Value& entry : entries) {
        const bool usersEntry = entry["exePath"].asString() == own;
        const Json::Value& options = entry["ToolsOptionsCollections"];
        const Json::Value& version = entry["VersionAttributesCollection"][0];
        EXPECT_EQ(usersEntry, holds(options, "-O3")) << entry;
        EXPECT_EQ(usersEntry, holds(options, "-fks-user")) << entry;
        EXPECT_EQ(!usersEntry, holds(options, "-O2")) << entry;
        EXPECT_EQ(usersEntry, holds(version, fakeVersion)) << entry;
        EXPECT_EQ(!usersEntry, holds(version, realVersion)) << entry;
    }
    EXPECT_NE(entries[0]["exePath"], entries[1]["exePath"]);
}

namespace {

// A compile on a warm cache, in one of the cache's two forms: its launcher
// before the compiler, or its link named like the compiler.
struct CacheForm {
    // label names the case; program is the file executed; leading is the argv before the options,
    // and its last element is the text the snapshot must find.
    const char* label;
    const char* program;
    std::vector<std::string> leading;
};

// Gives gtest the label to print instead of the struct's bytes.
void PrintTo(const CacheForm& form, std::ostream* out)
{
    *out << form.label;
}

class CompilerCacheForms : public VersionResolution, public ::testing::WithParamInterface<CacheForm> {};

} // namespace

// On a hit no compiler runs: the cache's own process is the compile, with the
// compiler's name, options, sources and version, whichever form ran it.
TEST_P(CompilerCacheForms, AWarmCacheHitReportsTheCompilerItStandsFor)
{
    const CacheForm& form = GetParam();
    if (!Poco::File(form.program).exists() || !Poco::File("/usr/bin/gcc").exists())
        GTEST_SKIP() << form.program << " and /usr/bin/gcc are needed";
    initialize({definition("gcc", "Compiler", "outputParsePropertyPolicy", parseOut("--version"))});
    const std::string folder = directory.path();
    std::ofstream(folder + "/a.c") << "int f(void) { return 1; }\n";
    const std::string configuration = folder + "/ccache.conf";
    std::ofstream(configuration).close();
    // /usr/lib/ccache comes first on PATH, as the masquerading form needs. CCACHE_DIR keeps the
    // cache in the test's folder, so the first compile starts cold and fills it.
    const std::vector<std::string> environment = {"PATH=/usr/lib/ccache:/usr/bin:/bin", "CCACHE_DIR=" + folder + "/cache",
                                                  "CCACHE_CONFIGPATH=" + configuration};
    Started compile{form.program, form.leading, environment, folder, 0};
    for (const char* arg : {"-O2", "-DKS_LAUNCHED", "-c", "a.c", "-o", "a.o"})
        compile.argv.push_back(arg);

    // The cold compile must succeed, or the warm one would have nothing to hit.
    int status = 0;
    const pid_t cold = start(compile);
    ASSERT_EQ(cold, ::waitpid(cold, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The warm compile waits for its configuration until it was seen.
    ASSERT_EQ(0, ::unlink(configuration.c_str()));
    // A FIFO blocks its reader's open until a writer opens it. This keeps the warm process alive
    // and in its cache role long enough to be snapshotted.
    ASSERT_EQ(0, ::mkfifo(configuration.c_str(), 0600));
    const pid_t warm = start(compile);
    ASSERT_GT(warm, 0);
    // For the launcher form, leading.back() is /usr/bin/gcc; for the masquerade form, it is the
    // link's own path.
    const auto records = seen(impl, {{warm, form.leading.back() + " -O2 "}});
    // Opening the write end and closing it at once frees the blocked reader, which then reads end
    // of file, an empty configuration.
    const int writer = ::open(configuration.c_str(), O_WRONLY | O_CLOEXEC);
    EXPECT_LE(0, writer);
    ::close(writer);
    ASSERT_EQ(warm, ::waitpid(warm, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The version probe reads it too.
    ASSERT_EQ(0, ::unlink(configuration.c_str()));
    // An empty regular file again, so neither the stats query nor the probe blocks on the FIFO.
    std::ofstream(configuration).close();
    // The stats are read with the same cache folder and configuration; exactly one direct hit
    // shows the warm compile never ran the compiler.
    const std::string hits = firstLineOf("CCACHE_DIR='" + folder + "/cache' CCACHE_CONFIGPATH='" + configuration +
                                         "' ccache --print-stats | grep '^direct_cache_hit'");
    ASSERT_EQ("direct_cache_hit\t1", hits) << "the second compile hit the cache";
    ASSERT_EQ(1u, records.size()) << "the warm compile was seen";
    EXPECT_TRUE(records[0]->exePin) << "the cache's file is held as a compiler's";
    (void)KsLibImplProbe::reactor(impl)->doOnProcessFound(1, *records[0]);

    ASSERT_EQ(0u, impl.processResult());
    const std::vector<Json::Value> entries = compilersNamed("gcc");
    // One gcc entry: the cache's process counts as the compiler, not as a tool of its own.
    ASSERT_EQ(1u, entries.size()) << impl.workingJson()["Found Tools"];
    const std::string realVersion = firstLineOf("/usr/bin/gcc --version");
    EXPECT_TRUE(holds(entries[0]["VersionAttributesCollection"][0], realVersion)) << entries[0];
    EXPECT_TRUE(holds(entries[0]["ToolsOptionsCollections"], "-O2")) << entries[0];
    const Json::Value& groups = KsLibImplProbe::getCompilersToolsGroupsCollectionNode(impl);
    ASSERT_EQ(1u, groups.size());
    // The sources and the definition come from the cache process's own command line.
    EXPECT_EQ(std::set<std::string>{"a.c"}, textSet(groups[0]["CompilationUnitsCollection"])) << groups[0];
    EXPECT_TRUE(holds(groups[0]["CppDefinitionsCollection"], "KS_LAUNCHED")) << groups[0];
}

// In the launcher case, /usr/bin/ccache runs with argv ccache /usr/bin/gcc; in the masquerade
// case, the link runs with its own path as argv0.
INSTANTIATE_TEST_SUITE_P(Forms, CompilerCacheForms,
                         ::testing::Values(CacheForm{"launcher", "/usr/bin/ccache", {"ccache", "/usr/bin/gcc"}},
                                           CacheForm{"masquerade", "/usr/lib/ccache/gcc", {"/usr/lib/ccache/gcc"}}),
                         [](const ::testing::TestParamInfo<CacheForm>& info) { return std::string(info.param.label); });
