// A fake Solaris /proc tree for each reader model, and the fixture that
// reads it, shared by the Solaris process list tests.
#pragma once

#include "ProcessListImplementation_Solaris10.h"

#include "ProcessListTestSupport.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace proclisttest {

using namespace tarvo::kestrin::solaris;


// One process of a fixture tree, as its psinfo, "as" file and path links
// show it.
struct FakeProcess {
    // Name of the process directory under the tree root and the pid the reader reports.
    pid_t pid = 0;
    std::int32_t ppid = 1;
    std::string fname;
    // Written into psinfo; it also picks the pointer width and base address used in the "as" file.
    std::uint8_t dmodel = kModelIlp32;
    std::vector<std::string> args;
    std::vector<std::string> env;
    // An empty cwd or exe leaves out that link, so a missing link can be tested.
    std::string cwd = "/home/build";
    std::string exe = "/usr/bin/true";
    std::uint32_t uid = 100;
    std::uint32_t startSeconds = 1700000000;
    std::uint32_t startNanoseconds = 0;
    // Argument count in psinfo when it differs from args.size().
    std::optional<std::int32_t> declaredArgc;
    // Indexes of arguments whose pointers lead past the address space.
    std::vector<std::size_t> unreadableArgs;
    // The last argument ends the address space without its NUL.
    bool lastArgCutByEnd = false;
    // A psinfo record shorter than the reader's.
    bool shortPsinfo = false;
};

// Builds a /proc tree of fake processes for one reader model: psinfo in
// that model's layout, a sparse "as" file with big-endian pointer vectors
// and strings at their virtual addresses, and the two links.
class SolarisProcTree {
public:
    // The reader model picks the psinfo layout, while each process's dmodel picks the pointer
    // width in its own "as" file.
    explicit SolarisProcTree(ReaderModel reader) : _reader(reader) {}

    std::string root() const { return _dir.path() + "/proc"; }
    // What the process list and readProcessCmdLine read from: this root with the fixture's reader
    // model.
    ProcFsSource source() const { return ProcFsSource{root(), _reader}; }

    // A 32-bit process gets argv at 0x10000, envp at 0x11000, environment strings from 0x12000 and
    // argument strings from 0x20000. Unreadable pointers go to 0x10010000, past every byte
    // written. A 64-bit process uses the same distances from its own base.
    void add(const FakeProcess& process)
    {
        const std::string dir = root() + "/" + std::to_string(process.pid);
        Poco::File(dir + "/path").createDirectories();

        // 64-bit processes live above 4 GiB (below 1 TiB) so a pointer cut to
        // 32 bits reads nothing there.
        const bool lp64 = process.dmodel == kModelLp64;
        const std::uint64_t base = lp64 ? 0x1234500000ull : 0x10000ull;
        const std::size_t width = lp64 ? 8 : 4;
        const std::uint64_t argv = base;
        const std::uint64_t envp = base + 0x1000;
        const std::uint64_t envStrings = base + 0x2000;
        const std::uint64_t argStrings = base + 0x10000;
        const std::uint64_t nowhere = base + 0x10000000;

        // The file offset is the virtual address, so writes far apart leave a sparse file with
        // holes between them.
        const int as = ::open((dir + "/as").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(as, 0);
        std::uint64_t at = envStrings;
        std::vector<std::uint64_t> envPointers;
        // Strings are laid end to end with their NULs, and each pointer records where one starts;
        // a zero pointer ends the environment vector.
        for (const auto& text : process.env) {
            envPointers.push_back(at);
            writeAt(as, at, text.c_str(), text.size() + 1);
            at += text.size() + 1;
        }
        envPointers.push_back(0);
        writePointers(as, envp, envPointers, width);

        at = argStrings;
        std::vector<std::uint64_t> argPointers;
        for (std::size_t i = 0; i < process.args.size(); ++i) {
            // An unreadable argument still has its text written, so the arguments after it keep
            // their addresses.
            const bool unreadable =
                std::find(process.unreadableArgs.begin(), process.unreadableArgs.end(), i) !=
                process.unreadableArgs.end();
            argPointers.push_back(unreadable ? nowhere : at);
            // Argument strings are written last and highest, so leaving out the final NUL makes
            // the file end right after the last text.
            const bool cut = process.lastArgCutByEnd && i + 1 == process.args.size();
            writeAt(as, at, process.args[i].c_str(), process.args[i].size() + (cut ? 0 : 1));
            at += process.args[i].size() + 1;
        }
        writePointers(as, argv, argPointers, width);
        ::close(as);

        // declaredArgc lets psinfo claim more or fewer arguments than the vector holds.
        const std::int32_t argc = process.declaredArgc.value_or(static_cast<std::int32_t>(process.args.size()));
        writePsinfo(dir + "/psinfo", process, argc, argv, envp);
        if (!process.cwd.empty()) {
            ASSERT_EQ(::symlink(process.cwd.c_str(), (dir + "/path/cwd").c_str()), 0);
        }
        if (!process.exe.empty()) {
            ASSERT_EQ(::symlink(process.exe.c_str(), (dir + "/path/a.out").c_str()), 0);
        }
    }

    // A directory whose process ended before its psinfo could be read.
    void addVanished(pid_t pid) { Poco::File(root() + "/" + std::to_string(pid)).createDirectories(); }

    // An entry whose name is not a pid, placed beside the process directories.
    void addOther(const std::string& name) { Poco::File(root() + "/" + name).createDirectories(); }

private:
    static void writeAt(int fd, std::uint64_t address, const void* data, std::size_t size)
    {
        ASSERT_EQ(::pwrite(fd, data, size, static_cast<off_t>(address)), static_cast<ssize_t>(size));
    }

    // Writes the most significant byte first; the value 0x10000 with width 4 gives 00 01 00 00.
    static void putBigEndian(unsigned char* to, std::uint64_t value, std::size_t width)
    {
        for (std::size_t i = 0; i < width; ++i)
            to[i] = static_cast<unsigned char>(value >> (8 * (width - 1 - i)));
    }

    static void writePointers(int fd, std::uint64_t address, const std::vector<std::uint64_t>& pointers,
                              std::size_t width)
    {
        // Each pointer is cut to width bytes, so with width 4 only the low 32 bits of a 64-bit
        // address remain.
        std::vector<unsigned char> bytes(pointers.size() * width);
        for (std::size_t i = 0; i < pointers.size(); ++i)
            putBigEndian(&bytes[i * width], pointers[i], width);
        writeAt(fd, address, bytes.data(), bytes.size());
    }

    void writePsinfo(const std::string& path, const FakeProcess& process, std::int32_t argc, std::uint64_t argv,
                     std::uint64_t envp)
    {
        const bool lp64Reader = _reader == ReaderModel::kLp64;
        std::vector<unsigned char> record(psinfoSize(_reader), 0);
        // Other fields carry bytes too, so a misplaced read shows.
        std::fill(record.begin(), record.end(), 0x5A);
        // Field offsets differ between the two reader layouts. argv follows argc, and envp follows
        // argv, each one pointer-sized for the reader.
        const std::size_t fname = lp64Reader ? 136 : 88;
        const std::size_t argcAt = lp64Reader ? 236 : 188;
        const std::size_t pointer = lp64Reader ? 8 : 4;
        putBigEndian(&record[12], static_cast<std::uint32_t>(process.ppid), 4);
        putBigEndian(&record[24], process.uid, 4);
        // Start seconds and nanoseconds are written at the reader's pointer width.
        putBigEndian(&record[lp64Reader ? 88 : 64], process.startSeconds, pointer);
        putBigEndian(&record[lp64Reader ? 96 : 68], process.startNanoseconds, pointer);
        // The name field is cleared and takes at most 16 bytes, so a 16-byte name has no NUL.
        std::memset(&record[fname], 0, 16);
        std::memcpy(&record[fname], process.fname.data(), std::min<std::size_t>(16, process.fname.size()));
        putBigEndian(&record[argcAt], static_cast<std::uint32_t>(argc), 4);
        putBigEndian(&record[argcAt + 4], argv, pointer);
        putBigEndian(&record[argcAt + 4 + pointer], envp, pointer);
        record[lp64Reader ? 256 : 200] = process.dmodel;
        // Drops the last byte, leaving the record one byte short of the layout's size.
        if (process.shortPsinfo)
            record.resize(record.size() - 1);

        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, record.data(), record.size()), static_cast<ssize_t>(record.size()));
        ::close(fd);
    }

    ReaderModel _reader;
    TempDir _dir;
};

// Every attribute the list can collect, with no attribute required.
const ProcessAttributesFlags kAll = ProcessAttributesFlags(kAttrExePath | kAttrWorkingDir | kAttrCommandLine |
                                                           kAttrExpandCommandLine | kAttrEnvironment);
const MandatoryAttributesFlags kNone = MandatoryAttributesFlags(0);

// Exposes the hook that reports skipped processes.
class CountingList : public Solaris10ProcessList {
public:
    using Solaris10ProcessList::Solaris10ProcessList;
    // Entries the list passed to its ignore hook, in the order it reported them.
    std::vector<ProcessEntry> ignored;

protected:
    void onIngoredProcessFound(const ProcessEntry& entry) override { ignored.push_back(entry); }
};

inline std::string readerName(const testing::TestParamInfo<ReaderModel>& info)
{
    return info.param == ReaderModel::kLp64 ? "Build64" : "Build32";
}

class SolarisProcessList : public testing::TestWithParam<ReaderModel> {
protected:
    // Each parameter builds its tree for that reader model.
    SolarisProcessList() : tree(GetParam()) {}

    bool build64() const { return GetParam() == ReaderModel::kLp64; }

    // Takes one snapshot of the tree and indexes it by pid. A nonzero result fails the test, and a
    // missing container gives an empty map.
    std::map<pid_t, std::shared_ptr<ProcessInformation>> snapshot(
        ProcessAttributesFlags attributes = kAll, MandatoryAttributesFlags mandatory = kNone)
    {
        Solaris10ProcessList list(makeTraitsInfo(), tree.source());
        EXPECT_EQ(list.takeProcessesSnaphot(attributes, mandatory), 0u);
        auto container = list.getLastSnaphot();
        std::map<pid_t, std::shared_ptr<ProcessInformation>> byPid;
        if (container)
            for (auto& info : *container)
                byPid[info->pid] = info;
        return byPid;
    }

    // Adds the process, then reads its command line directly; answer, when given, receives whether
    // the read succeeded.
    std::vector<std::string> readArgs(const FakeProcess& process, bool* answer = nullptr)
    {
        tree.add(process);
        std::vector<std::string> args;
        const bool read = readProcessCmdLine(process.pid, args, tree.source());
        if (answer)
            *answer = read;
        return args;
    }

    SolarisProcTree tree;
};

// A 32-bit process named "proc" followed by its pid, with the other FakeProcess defaults.
inline FakeProcess process32(pid_t pid, std::vector<std::string> args)
{
    FakeProcess process;
    process.pid = pid;
    process.fname = "proc" + std::to_string(pid);
    process.args = std::move(args);
    return process;
}

inline FakeProcess process64(pid_t pid, std::vector<std::string> args)
{
    FakeProcess process = process32(pid, std::move(args));
    process.dmodel = kModelLp64;
    return process;
}


} // namespace proclisttest
