// Real children and fake /proc trees for the Linux process list tests: a
// child with exactly the arguments, environment and directory given, and a
// tree of stat, cmdline and environ records for what real processes cannot
// show on demand.
#pragma once

#include "ProcessListImplementation_Linux.h"

#include "Eventually.h"
#include "ExecDone.h"
#include "ProcessListTestSupport.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace proclisttest {

const ProcessAttributesFlags kAll = ProcessAttributesFlags(kAttrExePath | kAttrWorkingDir | kAttrCommandLine |
                                                           kAttrExpandCommandLine | kAttrEnvironment);
const MandatoryAttributesFlags kNone = MandatoryAttributesFlags(0);

inline std::string realPath(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

inline FileIdentity identityOf(const std::string& path)
{
    struct stat file {};
    if (::stat(path.c_str(), &file) != 0)
        return FileIdentity();
    return FileIdentity{true, file.st_dev, file.st_ino};
}

using testsupport::execDone;

// A child of this test with exactly the given arguments, environment and
// working directory, once it is its own program. posix_spawn passes the
// environment as given, where Poco::Process would add the test's own.
class Child {
public:
    Child(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& cwd)
    {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        _stdinWriter = fds[1];

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        if (!cwd.empty())
            posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

        std::vector<char*> argv;
        for (const auto& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const auto& text : env)
            envp.push_back(const_cast<char*>(text.c_str()));
        envp.push_back(nullptr);

        const int spawned = ::posix_spawn(&_pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        EXPECT_EQ(spawned, 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[0]);
        if (spawned == 0) {
            EXPECT_TRUE(testsupport::eventually([this] { return execDone(_pid); }));
        }
    }

    ~Child()
    {
        ::close(_stdinWriter);
        if (_pid > 0) {
            ::kill(_pid, SIGKILL);
            ::waitpid(_pid, nullptr, 0);
        }
    }

    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return _pid; }

    // A line on the child's standard input.
    void tell(const std::string& line) const
    {
        const std::string text = line + "\n";
        EXPECT_EQ(::write(_stdinWriter, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    // Waits until the child has ended and not been reaped.
    bool becomesZombie() const
    {
        return testsupport::eventually([this] {
            siginfo_t info{};
            return ::waitid(P_PID, static_cast<id_t>(_pid), &info, WEXITED | WNOWAIT) == 0 && info.si_pid == _pid;
        });
    }

private:
    pid_t _pid = -1;
    int _stdinWriter = -1;
};

inline std::shared_ptr<ProcessInformation> find(const ProcessSnapshot& snapshot, pid_t pid)
{
    for (const auto& info : snapshot)
        if (info->pid == pid)
            return info;
    return nullptr;
}

// A Linux /proc tree of fake processes, for what real processes cannot show
// on demand.
class LinuxProcTree {
public:
    std::string root() const { return _dir.path(); }

    void add(pid_t pid, const std::string& name, char state, unsigned int flags, const std::string& cmdline,
             const std::string& environ = std::string("HOME=/\0", 7))
    {
        const std::string dir = root() + "/" + std::to_string(pid);
        Poco::File(dir).createDirectories();
        write(dir + "/stat", statRecord(pid, name, state, flags));
        write(dir + "/cmdline", cmdline);
        write(dir + "/environ", environ);
        ::symlink("/work", (dir + "/cwd").c_str());
        ::symlink("/usr/bin/tool", (dir + "/exe").c_str());
    }

    // An empty target: no executable, as for a kernel thread.
    void setExe(pid_t pid, const std::string& target)
    {
        const std::string link = root() + "/" + std::to_string(pid) + "/exe";
        ::unlink(link.c_str());
        if (!target.empty()) {
            EXPECT_EQ(::symlink(target.c_str(), link.c_str()), 0);
        }
    }

    static std::string statRecord(pid_t pid, const std::string& name, char state = 'S', unsigned int flags = 0,
                                  unsigned long long startTime = 4711, pid_t ppid = 1)
    {
        const std::string id = std::to_string(pid);
        return id + " (" + name + ") " + state + " " + std::to_string(ppid) + " " + id + " " + id + " 0 -1 " +
               std::to_string(flags) +
               " 97 0 0 0 3 1 0 0 20 0 1 0 " + std::to_string(startTime) + " 2797568 146 18446744073709551615\n";
    }

    // Where the program image lies, which an exec moves: here by its
    // arguments' place, or one of these two.
    // As the kernel shows it to a reader that may not trace the process.
    static const unsigned long long kHiddenImage = 0;
    // While an exec has named the process for its new program and not yet
    // laid that out, and once the process ended.
    static const unsigned long long kAbsentImage = 1;

    static std::string statRecordWithImage(pid_t pid, const std::string& name, unsigned long long argStart,
                                           char state = 'S')
    {
        std::string record = statRecord(pid, name, state);
        record.pop_back();
        const bool shown = argStart > kAbsentImage;
        const auto at = [shown](unsigned long long address) { return shown ? std::to_string(address) : "0"; };
        const std::string code = argStart == kHiddenImage ? "1 1" : at(94000000000000) + " " + at(94000000100000);
        return record + " " + code + " " + at(argStart - 4096) + " 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0 " +
               at(94000000200000) + " " + at(94000000300000) + " " + at(94000000400000) + " " + at(argStart) + " " +
               at(argStart + 24) + " " + at(argStart + 24) + " " + at(argStart + 4000) + " 0\n";
    }

    void write(const std::string& path, const std::string& content)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
    }

private:
    TempDir _dir;
};

inline ProcessSnapshot take(ProcessListInterface& list, ProcessAttributesFlags attributes = kAll)
{
    EXPECT_EQ(list.takeProcessesSnaphot(attributes, kNone), 0u);
    auto snapshot = list.getLastSnaphot();
    return snapshot ? *snapshot : ProcessSnapshot();
}

} // namespace proclisttest
