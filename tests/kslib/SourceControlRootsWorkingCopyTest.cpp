// Root's own build has git asked as root only in a working copy that no
// other user can have made or moved, from "/" down, and git starts in the
// very folder that was judged: another user who exchanges the copy with a
// repository of theirs never has their hooks run as root.
#include "ChildIdentity.h"
#include "Eventually.h"
#include "NobodyCredentials.h"
#include "SourceControlTestSupport.h"
#include "discovery/SourceControlDiscoverStage.h"
#include "discovery/SourceControlsDiscoverersProperties.h"

#include <gtest/gtest.h>

#include <Poco/Path.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <list>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarvo::kestrin;
using scctest::linesOf;
using scctest::runGit;
using scctest::writeScript;
using testsupport::TempDirectory;

namespace {

// Counted in memory the exchanging child shares with us.
class SharedCount {
public:
    SharedCount()
        : _memory(::mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0))
    {
        if (_memory != MAP_FAILED)
            _count = new (_memory) std::atomic<long>(0);
    }
    ~SharedCount()
    {
        if (_memory != MAP_FAILED)
            ::munmap(_memory, sizeof(std::atomic<long>));
    }
    SharedCount(const SharedCount&) = delete;
    SharedCount& operator=(const SharedCount&) = delete;

    std::atomic<long>* get() const { return _count; }

private:
    void* _memory;
    std::atomic<long>* _count = nullptr;
};

// A child as `as` that exchanges two names of its folder until killed,
// counting each exchange that took place.
pid_t startExchanging(const ProcessCredentials& as, const std::string& one, const std::string& other,
                      std::atomic<long>* exchanges)
{
    std::vector<gid_t> groups = as.groups;
    std::vector<gid_t> readBack(groups.size());
    const ChildIds ids{as.realUid, as.realGid, groups.data(), groups.size(), readBack.data()};
    const pid_t child = ::fork();
    if (child != 0)
        return child;
    if (takeChildIds(ids) != 0 || ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0)
        ::_exit(1);
    for (;;)
        if (::syscall(SYS_renameat2, AT_FDCWD, one.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) == 0)
            ++*exchanges;
}

class RootsWorkingCopy : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to play root's build beside another user";
        nobody = testsupport::nobodyCredentials();
        if (!nobody.known)
            GTEST_SKIP() << "no user nobody on this host";
        ASSERT_EQ(0, ::chmod(tree.path().c_str(), 0755));
        previousMask = ::umask(022);
        Json::Value configurations(Json::arrayValue);
        configurations.append(SourceControlsDiscoverersProperties::gitConfig());
        stage.init(configurations);
    }

    void TearDown() override { ::umask(previousMask); }

    // A repository with an indexed file and a folder src for the build.
    static void repositoryIn(const std::string& folder)
    {
        runGit({"init", "-q", folder}, "/");
        std::ofstream(folder + "/a.c") << "int a;\n";
        runGit({"-C", folder, "add", "a.c"}, "/");
        Poco::File(folder + "/src").createDirectories();
    }

    void handOver(const std::string& path) const
    {
        ASSERT_EQ(0, std::system(("chown -R nobody '" + path + "'").c_str())) << path;
    }

    // What the stage answers for root's own build in folder.
    std::list<SscDiscoverResult> askAsRoot(const std::string& folder) const
    {
        return stage.discoverSourceControl(ProjectInfo{folder, ProcessCredentials::ofThisProcess()});
    }

    TempDirectory tree;
    ProcessCredentials nobody;
    SourceControlDiscoverStage stage;
    mode_t previousMask = 022;
};

} // namespace

// Root's copy lies in a folder nobody may write to; nobody's repository
// beside it runs a monitor and hooks that note whose ids ran them.
TEST_F(RootsWorkingCopy, ExchangedWithAnotherUsersRepositoryItRunsNoneOfTheirHooksAsRoot)
{
    const std::string traces = tree / "traces";
    tree.write("traces", "");
    ASSERT_EQ(0, ::chmod(traces.c_str(), 0666));
    const std::string trace = "id -u >> '" + traces + "'; exit 1";
    writeScript(tree / "monitor", trace);
    tree.makeDirectory("hooks");
    for (const char* hook : {"post-index-change", "reference-transaction", "post-checkout"})
        writeScript(tree / "hooks/" + hook, trace);

    tree.makeDirectory("home");
    repositoryIn(tree / "home/copy");
    repositoryIn(tree / "home/theirs");
    std::ofstream(tree / "home/theirs/.git/config", std::ios::app)
        << "[core]\n\tfsmonitor = " << tree / "monitor" << "\n\thooksPath = " << tree / "hooks" << "\n";
    handOver(tree / "home/theirs");
    ASSERT_EQ(0, ::lchown((tree / "home").c_str(), nobody.realUid, nobody.realGid));

    SharedCount exchanges;
    ASSERT_NE(nullptr, exchanges.get());
    const pid_t exchanger = startExchanging(nobody, tree / "home/copy", tree / "home/theirs", exchanges.get());
    ASSERT_GT(exchanger, 0);
    ASSERT_TRUE(testsupport::eventually([&] { return exchanges.get()->load() > 0; }));
    const long before = exchanges.get()->load();
    int byMarker = 0;
    for (int i = 0; i < 2000; ++i)
        byMarker += askAsRoot(tree / "home/copy/src") == std::list<SscDiscoverResult>{SscDiscoverResult("Git", "N/A")};
    const long during = exchanges.get()->load() - before;
    ::kill(exchanger, SIGKILL);
    int status = 0;
    ASSERT_EQ(exchanger, ::waitpid(exchanger, &status, 0));
    EXPECT_TRUE(WIFSIGNALED(status)) << "the exchanger could not take nobody's ids";

    const std::vector<std::string> ran = linesOf(traces);
    EXPECT_EQ(0, std::count(ran.begin(), ran.end(), "0")) << "of " << ran.size() << " hook runs";
    EXPECT_EQ(2000, byMarker) << "a copy in a folder another user may write to is answered by its marker folder";
    EXPECT_GT(during, 0) << "the copy was exchanged while root's build asked";
    RecordProperty("exchangesWhileAsking", static_cast<int>(std::min<long>(during, INT_MAX)));
}

// Where root alone can have placed everything git finds by name, git answers
// (status first, then its version); a sticky folder that everyone may write
// to counts above the working copy, whose folder in it is root's.
TEST_F(RootsWorkingCopy, RootsOwnRepositoryIsAskedInRootOnlyFoldersAndBelowAStickyFolder)
{
    const std::string version = runGit({"version"}, "/");
    const auto rootsAlone = [](std::string folder) {
        for (; !folder.empty(); folder.erase(folder.rfind('/'))) {
            struct stat status{};
            if (::stat(folder.c_str(), &status) != 0 || status.st_uid != 0 || (status.st_mode & 022) != 0)
                return false;
        }
        return true;
    };
    // In the build tree where root builds, or else in a folder of our own
    // at the top.
    const std::string current = Poco::Path::current();
    const TempDirectory rootOnly(rootsAlone(current) ? current : std::string("/"));
    ASSERT_TRUE(rootsAlone(rootOnly.path())) << rootOnly.path();
    tree.makeDirectory("shared");
    ASSERT_EQ(0, ::chmod((tree / "shared").c_str(), 01777));

    struct Case {
        const char* meaning;
        std::string repository;
    };
    const Case cases[] = {
        {"in root-only folders", rootOnly / "own"},
        {"below a sticky folder everyone may write to", tree / "shared/own"},
    };
    for (const auto& c : cases) {
        repositoryIn(c.repository);
        EXPECT_EQ((std::list<SscDiscoverResult>{SscDiscoverResult("Git", version)}), askAsRoot(c.repository + "/src"))
            << c.meaning;
    }
}
