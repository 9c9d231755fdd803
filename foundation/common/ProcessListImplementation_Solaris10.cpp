/*
 * Reads Solaris 10 processes from /proc. Each process's psinfo record is decoded field by field as
 * big-endian bytes, at offsets chosen by the reader's data model. Its "as" file serves as its
 * memory, with process addresses used as file offsets. Arguments come from reading the argv
 * pointer vector and then each string; the environment comes from reading the first envp pointer
 * and scanning the block it names. Solaris10ProcessList routes the ProcFsProcessList hooks to
 * these functions through the ProcFsSource it keeps. readProcessEntry stores a start time that
 * readLineage later checks against a second read, to be sure the same process is still there.
 */
#include "ProcessListImplementation_Solaris10.h"

#include "Descriptor.h"
#include "LogRecord.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace tarvo {
namespace kestrin {
namespace solaris {

namespace {

const char* const kLogSourcePath = "foundation/common/ProcessListImplementation_Solaris10";

Poco::Logger& logger()
{
    return Poco::Logger::get("ProcessListSolaris");
}

// Where the fields lie in the record of each reader model.
struct PsInfoLayout {
    std::size_t size;
    std::size_t ppid;
    std::size_t uid; // then the effective uid, the gid and the effective gid
    std::size_t start; // seconds and nanoseconds, each pointerSize wide
    std::size_t fname;
    std::size_t argc;
    std::size_t argv;
    std::size_t envp;
    std::size_t dmodel;
    std::size_t pointerSize;
};

// The reader's model alone picks the layout; the process's own data model plays no part here.
const PsInfoLayout kIlp32Layout = {336, 12, 24, 64, 88, 188, 192, 196, 200, 4};
const PsInfoLayout kLp64Layout = {416, 12, 24, 88, 136, 236, 240, 248, 256, 8};

const PsInfoLayout& layoutOf(ReaderModel model)
{
    return model == ReaderModel::kLp64 ? kLp64Layout : kIlp32Layout;
}

// Folds width bytes, most significant first, into one value: bytes 00 00 01 02 at width 4 give
// 258. A width of up to 8 fits the 64-bit result.
std::uint64_t readBigEndian(const unsigned char* bytes, std::size_t width)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

// Addresses of the process are offsets into its "as" file.
ssize_t readAt(int fd, void* buffer, std::size_t size, std::uint64_t address)
{
    // Returns -1 on error and may return fewer bytes than asked; each caller decides whether a
    // short read counts.
    return ::pread(fd, buffer, size, static_cast<off_t>(address));
}

// Pointer width of the process's vectors, or 0 when this reader cannot
// handle the process's data model.
std::size_t pointerSizeFor(const ProcFsSource& source, std::uint8_t processModel)
{
    // A 32-bit process's vectors are 4 bytes wide whichever model reads them. A 64-bit process
    // needs a 64-bit reader, and any other model byte gives 0.
    if (processModel == kModelIlp32)
        return 4;
    if (processModel == kModelLp64 && source.model == ReaderModel::kLp64)
        return 8;
    return 0;
}

// pr_start's seconds and nanoseconds, as nanoseconds after the epoch.
std::uint64_t startTimeAt(const unsigned char* bytes, std::size_t width)
{
    // The nanoseconds lie width bytes after the seconds, at the same width: 5 seconds and 250
    // nanoseconds give 5000000250.
    return readBigEndian(bytes, width) * 1000000000u + readBigEndian(bytes + width, width);
}

// The start time alone, unlogged: a parent may have ended long ago.
bool readStartTime(pid_t pid, const ProcFsSource& source, std::uint64_t& startTime)
{
    const Descriptor fd(::open((getProcRoot(pid, source) + "psinfo").c_str(), O_RDONLY | O_CLOEXEC));
    const PsInfoLayout& layout = layoutOf(source.model);
    // 16 bytes hold the widest case, two 8-byte LP64 halves; an ILP32 reader uses only 8 of them.
    unsigned char bytes[16] = {};
    const std::size_t width = 2 * layout.pointerSize;
    // Only the start pair is read, at its offset, so nothing else in the record is checked. A
    // short read counts as failure.
    if (!fd || ::pread(fd.get(), bytes, width, static_cast<off_t>(layout.start)) != static_cast<ssize_t>(width))
        return false;
    startTime = startTimeAt(bytes, layout.pointerSize);
    return true;
}

void warnModel(pid_t pid)
{
    // Reached only when pointerSizeFor gives 0: a 64-bit process under a 32-bit reader, or an
    // unrecognised model byte.
    KS_LOG_WARNING(logger(), "Cannot handle 64 process: %?d", pid);
}

} // namespace

std::size_t psinfoSize(ReaderModel model)
{
    return layoutOf(model).size;
}

std::string getProcRoot(pid_t pid, const ProcFsSource& source)
{
    // Root "/proc" and pid 42 give "/proc/42/"; the trailing slash lets callers append a file name
    // directly.
    return source.root + "/" + std::to_string(pid) + "/";
}

bool getProcessAddressSpace(pid_t pid, int* asfd, PsInfo* pinf, const ProcFsSource& source)
{
    KS_CHECK_PTR(asfd);
    KS_CHECK_PTR(pinf);
    // psinfo is read before the open, so when it fails *asfd is left untouched.
    if (!readNativeProcInfo(pid, pinf, source)) {
        KS_LOG_ERROR(logger(), "Could not read pstatus for process: %?d", pid);
        return false;
    }
    *asfd = ::open((getProcRoot(pid, source) + "as").c_str(), O_RDONLY | O_CLOEXEC);
    // False with a negative *asfd when the open fails. On true the caller owns the descriptor and
    // must close it.
    return *asfd >= 0;
}

bool readProcessCmdLine(pid_t pid, std::vector<std::string>& args, const ProcFsSource& source)
{
    int fd = -1;
    PsInfo info;
    if (!getProcessAddressSpace(pid, &fd, &info, source))
        return false;
    // Adopted only once the call has succeeded, so every return below closes the address space.
    const Descriptor owner(fd);

    // A negative pr_argc taken through uint32 becomes a count of at least 2^31, which meets the
    // limit check before anything is allocated.
    const std::size_t argc = static_cast<std::uint32_t>(info.pr_argc);
    if (argc > procfs::kMaxArguments) {
        KS_LOG_ERROR(logger(), "Arguments count for process %?d exceeds maximum count of arguments; skipping", pid);
        return false;
    }

    const std::size_t pointerSize = pointerSizeFor(source, info.pr_dmodel);
    if (pointerSize == 0) {
        warnModel(pid);
        return false;
    }
    // Pointers that a short read does not deliver stay 0.
    std::vector<unsigned char> vector(argc * pointerSize, 0);
    if (readAt(fd, vector.data(), vector.size(), info.pr_argv) == -1) {
        KS_LOG_ERROR(logger(), "Failed to read target process memory: %?d", pid);
        return false;
    }

    // n and buffer live outside the argument loop, so the buffer only grows: each argument starts
    // at the largest size an earlier one needed.
    std::size_t n = 32;
    std::vector<char> buffer(n + 1, 0);
    for (std::size_t i = 0; i < argc; ++i) {
        // Each pointer is decoded big-endian at the process's own width, 4 or 8 bytes per entry.
        const std::uint64_t address = readBigEndian(&vector[i * pointerSize], pointerSize);
        for (;;) {
            // Cleared for every read: bytes of an earlier argument must never
            // show through a shorter one.
            std::fill(buffer.begin(), buffer.end(), 0);
            // A failed or empty read drops only this argument; the rest are still read, so args
            // can end up with fewer than argc entries.
            if (readAt(fd, buffer.data(), n, address) <= 0) {
                KS_LOG_ERROR(logger(), "Failed to read %z argument; skip this one", i);
                break;
            }
            buffer[n] = '\0';
            const std::size_t length = std::strlen(buffer.data());
            // No NUL within n bytes means the argument may go on, so the size doubles and the read
            // restarts at the same address. For example, a 40-byte argument read at n 32 finds no
            // NUL, n becomes 64, and the end is found at 40. A short read ends at the cleared
            // zeros and counts as complete.
            if (length < n) {
                args.emplace_back(buffer.data(), length);
                break;
            }
            n *= 2;
            buffer.resize(n + 1, 0);
        }
    }
    // True even when some arguments were skipped.
    return true;
}

bool readProcessEnvironment(pid_t pid, procfs::EnvironmentStrings& env, const ProcFsSource& source)
{
    int fd = -1;
    PsInfo info;
    if (!getProcessAddressSpace(pid, &fd, &info, source))
        return false;
    const Descriptor owner(fd);

    const std::size_t pointerSize = pointerSizeFor(source, info.pr_dmodel);
    if (pointerSize == 0) {
        warnModel(pid);
        return false;
    }
    return readEnv(fd, info.pr_envp, pointerSize, env);
}

bool readEnv(int asfd, std::uint64_t envpAddress, std::size_t pointerSize, procfs::EnvironmentStrings& env)
{
    // Room for one LP64 pointer; a wider pointerSize is refused.
    unsigned char first[8] = {};
    if (pointerSize > sizeof(first) || readAt(asfd, first, pointerSize, envpAddress) <= 0) {
        KS_LOG_ERROR(logger(), "Failed to read environment variables block location");
        return false;
    }
    // The first envp entry gives the start of the environment strings. The scanner reads forward
    // from there through asfd, so asfd must stay open until it returns.
    const std::uint64_t block = readBigEndian(first, pointerSize);
    return procfs::scanEnvironmentBlock(
        [asfd, block](char* buffer, std::size_t size) { return readAt(asfd, buffer, size, block); }, env,
        logger(), kLogSourcePath);
}

// The base is built from source.root before _source takes the moved source. Base classes are
// initialised first, so the root is still intact when read.
Solaris10ProcessList::Solaris10ProcessList(std::shared_ptr<ProcessTraitsInfo> traitsInfo, ProcFsSource source)
    : ProcFsProcessList(std::move(traitsInfo), source.root, logger(), kLogSourcePath), _source(std::move(source))
{
}

ProcFsProcessList::ReadResult Solaris10ProcessList::readProcessEntry(pid_t pid, ProcessEntry& entry)
{
    PsInfo info;
    if (!readNativeProcInfo(pid, &info, _source))
        return procfs::processVanished(errno) ? ReadResult::kNotNow : ReadResult::kFailed;
    // pr_fname is NUL-terminated because readNativeProcInfo copies 16 bytes into a cleared 17-byte
    // array.
    entry.name = info.pr_fname;
    entry.pid = static_cast<std::int32_t>(pid);
    entry.ppid = info.pr_ppid;
    // readLineage compares its second read against the value the latest successful
    // readProcessEntry stored here.
    _readStartTime = info.startTime;
    return ReadResult::kRead;
}

ProcessLineage Solaris10ProcessList::readLineage(pid_t pid, const ProcessEntry& entry)
{
    ProcessLineage lineage;
    lineage.startTime = _readStartTime;
    std::uint64_t parentStart = kUnknownStartTime;
    // The parent is read before the child's re-read, so a matching re-read shows the parent was
    // alive when its start time was taken. A ppid of 0 or below is not looked up.
    const bool parentRead = entry.ppid > 0 && readStartTime(entry.ppid, _source, parentStart);
    // Read again: while its start time and parent read the same, it is the
    // very process and that parent was alive throughout (an orphan is given
    // another at once), so the parent read is its.
    PsInfo again;
    // On any failure or mismatch only startTime is returned; parentStartTime and realUid keep
    // their defaults.
    if (!readNativeProcInfo(pid, &again, _source) || again.startTime != _readStartTime || again.pr_ppid != entry.ppid)
        return lineage;
    if (parentRead)
        lineage.parentStartTime = parentStart;
    // Taken from the re-read, the read confirmed to belong to this process.
    lineage.realUid = again.pr_uid;
    return lineage;
}

ProcFsProcessList::ReadResult Solaris10ProcessList::readCommandLine(pid_t pid, std::vector<std::string>& args)
{
    // Every failure is reported as kFailed; this path never asks for a later retry.
    return readProcessCmdLine(pid, args, _source) ? ReadResult::kRead : ReadResult::kFailed;
}

bool Solaris10ProcessList::readEnvironment(pid_t pid, procfs::EnvironmentStrings& env)
{
    return readProcessEnvironment(pid, env, _source);
}

bool Solaris10ProcessList::readCredentials(pid_t pid, ProcessCredentials& credentials)
{
    PsInfo info;
    if (!readNativeProcInfo(pid, &info, _source))
        return false;
    // Reset first, so groups or other fields left from an earlier use of credentials are cleared.
    credentials = ProcessCredentials();
    credentials.realUid = info.pr_uid;
    credentials.effectiveUid = info.pr_euid;
    credentials.realGid = info.pr_gid;
    credentials.effectiveGid = info.pr_egid;
    credentials.known = true;
    return true;
}

} // namespace solaris
} // namespace kestrin
} // namespace tarvo

bool readNativeProcInfo(pid_t pid, tarvo::kestrin::solaris::PsInfo* info,
                        const tarvo::kestrin::solaris::ProcFsSource& source)
{
    using namespace tarvo::kestrin;
    using namespace tarvo::kestrin::solaris;
    const std::string path = getProcRoot(pid, source) + "psinfo";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A process that ended after the directory was read is normal.
        logRecord(logger(), kLogSourcePath, __LINE__,
                  procfs::processVanished(errno) ? Poco::Message::PRIO_DEBUG : Poco::Message::PRIO_ERROR,
                  "Could not open file: '%s", path);
        return false;
    }
    const Descriptor owner(fd);

    const PsInfoLayout& layout = layoutOf(source.model);
    // Zero-filled and sized to the reader's layout. The loop keeps reading until all of it
    // arrives, since one read may return less.
    std::vector<unsigned char> record(layout.size, 0);
    std::size_t got = 0;
    while (got < record.size()) {
        const ssize_t n = ::read(fd, record.data() + got, record.size() - got);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    // A record shorter than the layout, or a read error, fails here, because every offset below
    // assumes the full size.
    if (got < record.size()) {
        KS_LOG_ERROR(logger(), "Could not read content of psinfo");
        return false;
    }

    *info = PsInfo();
    // Ids and argc are 4 bytes under both models; only argv, envp and start scale with
    // pointerSize.
    info->pr_ppid = static_cast<std::int32_t>(readBigEndian(&record[layout.ppid], 4));
    info->pr_uid = static_cast<std::uint32_t>(readBigEndian(&record[layout.uid], 4));
    info->pr_euid = static_cast<std::uint32_t>(readBigEndian(&record[layout.uid + 4], 4));
    info->pr_gid = static_cast<std::uint32_t>(readBigEndian(&record[layout.uid + 8], 4));
    info->pr_egid = static_cast<std::uint32_t>(readBigEndian(&record[layout.uid + 12], 4));
    std::memcpy(info->pr_fname, &record[layout.fname], 16);
    info->pr_argc = static_cast<std::int32_t>(readBigEndian(&record[layout.argc], 4));
    info->pr_argv = readBigEndian(&record[layout.argv], layout.pointerSize);
    info->pr_envp = readBigEndian(&record[layout.envp], layout.pointerSize);
    // A single byte, which pointerSizeFor compares with kModelIlp32 and kModelLp64.
    info->pr_dmodel = record[layout.dmodel];
    info->startTime = startTimeAt(&record[layout.start], layout.pointerSize);
    return true;
}
