// A user who keeps stopping the opener of their ids, while their build names
// fresh response files, costs the capture no more than that user's budget:
// the monitor goes on reporting everyone's processes and stops on request.
#include "ProcessMonitorTestSupport.h"

#include "ChildIdentity.h"
#include "LoadProofBounds.h"
#include "LogCapture.h"
#include "OpenerProcess.h"
#include "NobodyCredentials.h"
#include "OpenerStaller.h"
#include "TempDirectory.h"

#include <Poco/Process.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <csignal>
#include <string>
#include <vector>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace monitortest;

namespace {

// A shell of the user's that names a response file and waits on its input
// until killed; its line reads "sh -c \"read x\" sh @<file>".
class NamingProcess {
public:
    NamingProcess(const ProcessCredentials& as, const std::string& responseFile)
    {
        std::vector<gid_t> groups = as.groups;
        std::vector<gid_t> readBack(groups.size());
        const ChildIds ids{as.realUid, as.realGid, groups.data(), groups.size(), readBack.data()};
        const std::string reference = "@" + responseFile;
        const char* const argv[] = {"sh", "-c", "read x", "sh", reference.c_str(), nullptr};
        int input[2];
        if (::pipe(input) != 0)
            return;
        _pid = ::fork();
        if (_pid == 0) {
            if (takeChildIds(ids) != 0 || ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 ||
                ::dup2(input[0], 0) < 0)
                ::_exit(1);
            ::execv("/bin/sh", const_cast<char* const*>(argv));
            ::_exit(1);
        }
        ::close(input[0]);
        _input = input[1];
    }

    ~NamingProcess()
    {
        if (_pid > 0) {
            ::kill(_pid, SIGKILL);
            ::waitpid(_pid, nullptr, 0);
        }
        if (_input >= 0)
            ::close(_input);
    }

    NamingProcess(const NamingProcess&) = delete;
    NamingProcess& operator=(const NamingProcess&) = delete;

    pid_t pid() const { return _pid; }

private:
    pid_t _pid = -1;
    int _input = -1;
};

std::size_t count(const std::vector<std::string>& texts, const std::string& text)
{
    return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
}

std::string spentText(const ProcessCredentials& user)
{
    return "Files of uid " + std::to_string(user.realUid) +
           " are no longer read in this run: waiting on its opener took all of its 5000 ms";
}

TEST(OpenerStall, AUsersStalledOpenerSpendsItsBudgetOnceWhileTheMonitorCapturesAndStops)
{
    auto boundsAsWritten = std::make_unique<testsupport::OwnBoundsAsWritten>();
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act for another user";
    // A user of its own: the monitor sees the whole host, where other tests
    // run processes of nobody's that would ask openers of their own.
    const ProcessCredentials user = testsupport::userOfItsOwn(70110);
    testsupport::TempDirectory tree;
    ASSERT_EQ(0, ::chmod(tree.path().c_str(), 0755));
    // A budget spent by an earlier test of this program is not this run's.
    OpenerProcess::endAll();

    testsupport::LogCapture capture("warning");
    Journal journal;
    RecordingReactor reactor(journal, 1);
    ProcessMonitor monitor(makeTraits());
    ASSERT_EQ(ErrorCode(0), monitor.initialize(20));
    monitor.subscribeOnEvent(&reactor, ProcessMonitor::ProcessFoundEvent);
    ASSERT_EQ(ErrorCode(0), monitor.start());
    // The user's opener and the monitor's look take their bounds as written
    // when made; the reads of the test's own processes then have the tests'
    // bound, so that what other users' stuck processes on the host spent
    // never has the user's processes read by their status only.
    (void)OpenerProcess::of(user);
    boundsAsWritten.reset();
    testsupport::OpenerStaller staller(user, ::getpid());
    ASSERT_TRUE(staller.started());

    const auto reported = [&journal](pid_t pid) {
        return journal.waitFor([pid](const Report& report) { return report.info.pid == pid; });
    };
    const auto namedBy = [&](int index) {
        const std::string name = tree / ("opts" + std::to_string(index) + ".rsp");
        tree.write("opts" + std::to_string(index) + ".rsp", "-DFROM_FILE");
        EXPECT_EQ(0, ::chown(name.c_str(), user.realUid, user.realGid));
        return name;
    };

    // Each of the user's processes names a file of its own, so that each
    // one asks the stalled opener anew.
    int named = 0;
    for (; named < 100 && count(capture.texts(), spentText(user)) == 0; ++named) {
        const NamingProcess naming(user, namedBy(named));
        ASSERT_GT(naming.pid(), 0);
        ASSERT_TRUE(reported(naming.pid()));
    }
    EXPECT_EQ(1u, count(capture.texts(), spentText(user))) << "after " << named << " of the user's processes";

    // Root's processes are still captured, and the user's next line is kept
    // as it was written rather than read with a reference left out.
    Poco::ProcessHandle own = Poco::Process::launch("/bin/sleep", {"100000"});
    EXPECT_TRUE(reported(own.id()));
    const std::string last = namedBy(named);
    {
        const NamingProcess naming(user, last);
        ASSERT_TRUE(reported(naming.pid()));
        // An earlier process of the host may have had the pid.
        int seen = 0;
        for (const Report& report : journal.about(naming.pid())) {
            if (report.info.cmdLine.rfind("sh -c \"read x\" sh ", 0) == 0) {
                EXPECT_EQ("sh -c \"read x\" sh @" + last + " ", report.info.cmdLine);
                ++seen;
            }
        }
        EXPECT_EQ(1, seen);
    }
    Poco::Process::kill(own);
    own.wait();

    EXPECT_EQ(ErrorCode(0), monitor.stop(kPatientStopMs));
    EXPECT_EQ(ErrorCode(0), monitor.finalize());
    EXPECT_EQ(1u, count(capture.texts(), spentText(user)));
    EXPECT_EQ(1u, count(capture.texts(), "Response files of uid " + std::to_string(user.realUid) +
                                             " did not come in time; command lines of its processes may be kept "
                                             "as captured"));
    OpenerProcess::endAll();
}

} // namespace
