// What root reads for another user's process is what that user's own open
// gives: no rename race, ACL or /proc rule is second-guessed by our code, and
// an opener the user stops or kills costs one bounded failure at most.
#include "ChildIdentity.h"
#include "CommandLineExpander.h"
#include "CutNotices.h"
#include "Eventually.h"
#include "LoadProofBounds.h"
#include "LogCapture.h"
#include "NobodyCredentials.h"
#include "OpenerProcess.h"
#include "ProcEntry.h"
#include "RegularFileReader.h"
#include "TempDirectory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <csignal>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace tarvo::kestrin;
using core::utils::mayReadRegularFile;
using core::utils::readRegularFile;

namespace {

class AsNobody : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to act for another user";
        _nobody = testsupport::nobodyCredentials();
        if (!_nobody.known)
            GTEST_SKIP() << "no user nobody on this host";
        ASSERT_EQ(0, ::chmod(_tree.path().c_str(), 0755));
    }

    void giveToNobody(const std::string& name) const
    {
        ASSERT_EQ(0, ::lchown((_tree / name).c_str(), _nobody.realUid, _nobody.realGid)) << name;
    }

    testsupport::TempDirectory _tree;
    ProcessCredentials _nobody;
};

// A child as nobody that swaps two names of its own folder until killed.
pid_t startSwapping(const ProcessCredentials& as, const std::string& one, const std::string& other)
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
        ::syscall(SYS_renameat2, AT_FDCWD, one.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE);
}

std::string procEntry(pid_t pid, const std::string& name)
{
    return testsupport::readProcEntry("/proc/" + std::to_string(pid) + "/" + name);
}

std::string statusLine(const std::string& status, const std::string& key)
{
    const std::string::size_type at = status.find("\n" + key + ":");
    if (at == std::string::npos)
        return "?";
    const std::string::size_type start = status.find_first_not_of(" \t", at + key.size() + 2);
    const std::string value = status.substr(start, status.find('\n', start) - start);
    return value.substr(0, value.find_last_not_of(" \t") + 1);
}

bool gone(pid_t pid)
{
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

} // namespace

// The user exchanges their own folder with a link into a root-only tree
// while we read through it: whichever way each read falls, it is the user's
// open that walks the path, so the root-only file is never reached.
TEST_F(AsNobody, AFolderSwappedWithALinkIntoARootOnlyTreeNeverYieldsItsFiles)
{
    _tree.write("secret/f", "SECRET");
    ASSERT_EQ(0, ::chmod((_tree / "secret").c_str(), 0700));
    ASSERT_EQ(0, ::chmod((_tree / "secret/f").c_str(), 0644));
    _tree.write("race/d/f", "public");
    ASSERT_EQ(0, ::symlink((_tree / "secret").c_str(), (_tree / "race/l").c_str()));
    for (const char* name : {"race", "race/d", "race/d/f", "race/l"})
        giveToNobody(name);

    const pid_t swapper = startSwapping(_nobody, _tree / "race/d", _tree / "race/l");
    ASSERT_GT(swapper, 0);
    int leaked = 0;
    int publicReads = 0;
    int refused = 0;
    for (int i = 0; i < 5000; ++i) {
        std::string text;
        if (i % 2 == 0) {
            if (readRegularFile(_tree / "race/d/f", _nobody, text, 1024)) {
                leaked += text.find("SECRET") != std::string::npos;
                publicReads += text == "public";
            } else {
                ++refused;
            }
        } else {
            // The same through a response file, as a compiler would name it.
            const PrefixedCommandLineExpander expander(std::vector<std::string>{"@"});
            ASSERT_TRUE(expander.expand("cc @race/d/f", _tree.path(), _nobody, text));
            leaked += text.find("SECRET") != std::string::npos;
        }
    }
    ::kill(swapper, SIGKILL);
    int status = 0;
    ASSERT_EQ(swapper, ::waitpid(swapper, &status, 0));
    EXPECT_TRUE(WIFSIGNALED(status)) << "the swapper could not take nobody's ids";
    EXPECT_EQ(0, leaked);
    RecordProperty("readsOfTheUsersFile", publicReads);
    RecordProperty("readsRefused", refused);
}

// Mode bits are not the whole rule: an ACL that denies the user, and /proc's
// own rules for another process's environment, are the kernel's to apply.
TEST_F(AsNobody, AccessTheKernelDeniesBeyondModeBitsIsRefused)
{
    _tree.write("plain.h", "// plain\n");
    _tree.write("denied.h", "// denied\n");
    ASSERT_EQ(0, ::chmod((_tree / "plain.h").c_str(), 0644));
    ASSERT_EQ(0, ::chmod((_tree / "denied.h").c_str(), 0644));

    // The kernel's binary ACL: owner rw, nobody nothing, group, mask and
    // others read.
    struct Entry {
        std::uint16_t tag;
        std::uint16_t permissions;
        std::uint32_t id;
    };
    const std::uint32_t undefined = 0xFFFFFFFFU;
    const std::uint32_t version = 2;
    const Entry entries[] = {{0x01, 6, undefined}, {0x02, 0, _nobody.realUid}, {0x04, 4, undefined},
                             {0x10, 4, undefined}, {0x20, 4, undefined}};
    std::string acl(reinterpret_cast<const char*>(&version), sizeof version);
    acl.append(reinterpret_cast<const char*>(entries), sizeof entries);
    const bool aclTaken =
        ::setxattr((_tree / "denied.h").c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;

    const ProcessCredentials self = ProcessCredentials::ofThisProcess();
    struct Case {
        const char* meaning;
        std::string path;
        bool forNobody;
        bool needsAcl;
    };
    const std::vector<Case> cases = {
        {"readable by all, no ACL", _tree / "plain.h", true, false},
        {"0644 but an ACL denies nobody", _tree / "denied.h", false, true},
        {"another process's environment", "/proc/" + std::to_string(::getpid()) + "/environ", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.meaning);
        if (c.needsAcl && !aclTaken) {
            ASSERT_TRUE(errno == EOPNOTSUPP || errno == ENOTSUP) << "setxattr: " << errno;
            continue; // the file system keeps no ACL
        }
        std::string text;
        EXPECT_TRUE(readRegularFile(c.path, self, text, 1024));
        EXPECT_TRUE(mayReadRegularFile(c.path, self));
        text = "kept";
        errno = 0;
        EXPECT_EQ(c.forNobody, readRegularFile(c.path, _nobody, text, 1024));
        if (!c.forNobody) {
            EXPECT_EQ(EACCES, errno);
            EXPECT_EQ("kept", text);
        }
        EXPECT_EQ(c.forNobody, mayReadRegularFile(c.path, _nobody));
    }
}

TEST_F(AsNobody, AStoppedOrKilledOpenerCostsOneBoundedFailureAndIsReplaced)
{
    _tree.write("f", "content");
    OpenerProcess opener(_nobody, std::chrono::milliseconds(2000));
    OpenerProcess::Reading reading = opener.read(_tree / "f", 100, 0);
    ASSERT_EQ(0, reading.error);
    EXPECT_EQ("content", reading.bytes);
    EXPECT_TRUE(reading.atEnd);

    // Stopped, as the user may stop a process of theirs: the read ends at
    // the bound with an error, and the stopped opener is ended and reaped.
    const pid_t stopped = opener.pid();
    ASSERT_EQ(0, ::kill(stopped, SIGSTOP));
    const auto start = std::chrono::steady_clock::now();
    reading = opener.read(_tree / "f", 100, 0);
    EXPECT_EQ(ETIMEDOUT, reading.error);
    EXPECT_EQ("", reading.bytes);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(300)) << "a hang, not a slow host";
    EXPECT_EQ(-1, opener.pid());
    EXPECT_TRUE(gone(stopped)) << "ended and reaped";

    reading = opener.read(_tree / "f", 100, 0);
    EXPECT_EQ(0, reading.error);
    EXPECT_EQ("content", reading.bytes);
    const pid_t fresh = opener.pid();
    EXPECT_NE(stopped, fresh);

    // Killed between two requests: the next one is served by a new opener.
    ASSERT_EQ(0, ::kill(fresh, SIGKILL));
    EXPECT_EQ(0, opener.mayRead(_tree / "f"));
    EXPECT_NE(fresh, opener.pid());
    EXPECT_TRUE(gone(fresh));
}

// A user who stops their opener now and then, letting it answer in between,
// still spends the budget: an answer does not wipe out the failures before.
TEST_F(AsNobody, FailuresBetweenAnswersSpendTheBudgetAndThenEveryRequestIsRefused)
{
    _tree.write("f", "content");
    testsupport::LogCapture capture("error");
    OpenerProcess opener(_nobody, std::chrono::milliseconds(1000));
    const auto stopped = [](pid_t pid) {
        const std::string stat = procEntry(pid, "stat");
        return stat.size() > stat.rfind(')') + 2 && stat[stat.rfind(')') + 2] == 'T';
    };
    // Each stop costs a whole second. On a loaded host the answers between
    // may cost too, and one may come too late: the budget is then spent
    // sooner, never later.
    const int failures = static_cast<int>(OpenerProcess::kWaitBudget / std::chrono::milliseconds(1000));
    int stops = 0;
    for (int asked = 0; asked < 2 * failures + 2; ++asked) {
        const int error = opener.read(_tree / "f", 100, 0).error;
        if (error == EIO)
            break;
        if (error != 0)
            continue;
        const pid_t serving = opener.pid();
        ASSERT_EQ(0, ::kill(serving, SIGSTOP));
        ASSERT_TRUE(testsupport::eventually([&] { return stopped(serving); }));
        EXPECT_EQ(ETIMEDOUT, opener.read(_tree / "f", 100, 0).error);
        ++stops;
    }

    EXPECT_LE(stops, failures) << "the answers between gave back what the failures spent";
    EXPECT_EQ(EIO, opener.read(_tree / "f", 100, 0).error);
    EXPECT_EQ(-1, opener.pid()) << "none started for a refused request";
    EXPECT_EQ(std::vector<std::string>{"Files of uid " + std::to_string(_nobody.realUid) +
                                       " are no longer read in this run: waiting on its opener took all of its "
                                       "5000 ms"},
              capture.texts());
    // The notice gives the budget as the README does.
    bool told = false;
    for (const CutNotice& notice : CutNotices::all())
        told = told || (notice.uid == _nobody.realUid && notice.cap == "its opener's budget of 5 s of waits");
    EXPECT_TRUE(told) << ::testing::PrintToString(CutNotices::lines());
}

// A caller that stops waiting (the monitor's bound per process) leaves the
// opener serving: the answer that comes late is not taken for the next one.
TEST_F(AsNobody, AnAnswerItsCallerStoppedWaitingForIsNotTakenForTheNext)
{
    const std::size_t size = 16 << 20;
    _tree.write("big", std::string(size, 'b'));
    _tree.write("small", "small");
    OpenerProcess opener(_nobody);
    ASSERT_EQ(0, opener.mayRead(_tree / "small"));
    const pid_t serving = opener.pid();
    {
        const OpenerProcess::WaitLimit limit(OpenerProcess::Clock::now() + std::chrono::milliseconds(1));
        const OpenerProcess::Reading cut = opener.read(_tree / "big", size, 0);
        EXPECT_EQ(cut.error == ETIMEDOUT, limit.unanswered());
    }
    const OpenerProcess::Reading next = opener.read(_tree / "small", 100, 0);
    EXPECT_EQ(0, next.error);
    EXPECT_EQ("small", next.bytes);
    EXPECT_EQ(serving, opener.pid()) << "a slow answer is no failure of the opener's";
}

TEST_F(AsNobody, TheOpenerHoldsOnlyTheUsersIdsInASessionOfItsOwnAndEndsWithoutAZombie)
{
    _tree.write("f", "content");
    std::string text;
    ASSERT_TRUE(readRegularFile(_tree / "f", _nobody, text, 100));
    const pid_t opener = OpenerProcess::of(_nobody)->pid();
    ASSERT_GT(opener, 0);

    const std::string status = procEntry(opener, "status");
    const std::string uid = std::to_string(_nobody.realUid);
    const std::string gid = std::to_string(_nobody.realGid);
    EXPECT_EQ(uid + "\t" + uid + "\t" + uid + "\t" + uid, statusLine(status, "Uid"));
    EXPECT_EQ(gid + "\t" + gid + "\t" + gid + "\t" + gid, statusLine(status, "Gid"));
    EXPECT_EQ(gid, statusLine(status, "Groups"));
    for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapAmb"})
        EXPECT_EQ("0000000000000000", statusLine(status, set)) << set;

    // After the command's closing parenthesis: state, parent, group,
    // session, terminal.
    const std::string stat = procEntry(opener, "stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    std::string state;
    long parent = 0, group = 0, session = 0, terminal = -1;
    fields >> state >> parent >> group >> session >> terminal;
    EXPECT_EQ(opener, session) << "a session of its own";
    EXPECT_EQ(0, terminal) << "no controlling terminal";
    EXPECT_EQ(::getpid(), parent);

    // Nothing of ours open in it but its socket, once it has closed the file
    // it answered from, which it does after the answer.
    std::vector<std::string> descriptors;
    testsupport::eventually([&] {
        descriptors.clear();
        if (DIR* folder = ::opendir(("/proc/" + std::to_string(opener) + "/fd").c_str())) {
            while (const dirent* entry = ::readdir(folder))
                if (entry->d_name[0] != '.')
                    descriptors.push_back(entry->d_name);
            ::closedir(folder);
        }
        return descriptors == std::vector<std::string>{"0"};
    });
    EXPECT_EQ(std::vector<std::string>{"0"}, descriptors);

    OpenerProcess::endAll();
    EXPECT_TRUE(gone(opener)) << "ended and reaped";
    // The next need starts a fresh one.
    EXPECT_TRUE(mayReadRegularFile(_tree / "f", _nobody));
    EXPECT_NE(opener, OpenerProcess::of(_nobody)->pid());
}

// Set-id programs give one user's processes other effective ids and groups,
// each served by an opener of its own: all of them draw on that user's one
// budget, and the user is told once that it is spent.
TEST(UserWaitBudgets, OpenersOfTwoIdentitiesOfOneUserShareOneBudgetAndOneNotice)
{
    const testsupport::OwnBoundsAsWritten boundsAsWritten;
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act for another user";
    testsupport::TempDirectory tree;
    ASSERT_EQ(0, ::chmod(tree.path().c_str(), 0755));
    tree.write("f", "content");
    const ProcessCredentials plain = testsupport::userOfItsOwn(70120);
    ProcessCredentials elevated = plain; // as under a set-uid-root, set-gid program
    elevated.effectiveUid = 0;
    elevated.effectiveGid = 70121;
    elevated.groups = {70120, 70121};
    OpenerProcess::endAll();
    testsupport::LogCapture capture("error");
    ASSERT_NE(OpenerProcess::of(plain), OpenerProcess::of(elevated)) << "each identity reads with its own groups";

    const auto stopped = [](pid_t pid) {
        const std::string stat = procEntry(pid, "stat");
        return stat.size() > stat.rfind(')') + 2 && stat[stat.rfind(')') + 2] == 'T';
    };
    // Each stopped opener costs a whole reply bound; the identities take
    // turns, so each alone stays far from a budget of its own.
    const int perBudget = static_cast<int>(OpenerProcess::kWaitBudget / OpenerProcess::kReplyBound);
    // On a loaded host an answer may cost too, or come too late: the budget
    // is then spent sooner, never later.
    int stops = 0;
    for (int asked = 0; asked < 4 * perBudget; ++asked) {
        const std::shared_ptr<OpenerProcess> opener = OpenerProcess::of(stops % 2 == 0 ? plain : elevated);
        const int error = opener->read(tree / "f", 100, 0).error;
        if (error == EIO)
            break;
        if (error != 0)
            continue;
        const pid_t serving = opener->pid();
        ASSERT_EQ(0, ::kill(serving, SIGSTOP));
        ASSERT_TRUE(testsupport::eventually([&] { return stopped(serving); }));
        EXPECT_EQ(ETIMEDOUT, opener->read(tree / "f", 100, 0).error);
        ++stops;
    }

    EXPECT_LE(stops, perBudget) << "the budget ran out only after each identity spent one of its own";
    for (const ProcessCredentials& ids : {plain, elevated}) {
        EXPECT_EQ(EIO, OpenerProcess::of(ids)->read(tree / "f", 100, 0).error) << ids.key();
        EXPECT_EQ(std::chrono::milliseconds(0), OpenerProcess::of(ids)->budgetLeft()) << ids.key();
    }
    EXPECT_EQ(std::vector<std::string>{"Files of uid 70120 are no longer read in this run: waiting on its opener "
                                       "took all of its 5000 ms"},
              capture.texts());
    EXPECT_TRUE(OpenerProcess::of(elevated)->firstTimeLate());
    EXPECT_FALSE(OpenerProcess::of(plain)->firstTimeLate()) << "one late notice for the user";
    OpenerProcess::endAll();
}
