// The Solaris /proc reader over a fixture root of one process whose psinfo
// record and address space come from the input: the first bytes are the
// record as the reader's data model reads it, the rest is the "as" file from
// address 0. Both data models read the same bytes.
#include "FuzzSupport.h"
#include "ProcessListImplementation_Solaris10.h"
#include "SourceToolDefinitions.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

using namespace tarvo::kestrin;
using namespace tarvo::kestrin::solaris;

namespace {

const pid_t kPid = 4100;
std::shared_ptr<ProcessTraitsInfo> traits;

void writeFile(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        std::abort();
    if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size))
        std::abort();
    ::close(fd);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    testsupport::silenceLogging();
    traits = testsupport::loadTraits(testsupport::defaultDefinitionsPath());
    const std::string process = testsupport::scratchDirectory("solaris-proc") + "/proc/" + std::to_string(kPid);
    Poco::File(process + "/path").createDirectories();
    if (::symlink("/home/build", (process + "/path/cwd").c_str()) != 0 ||
        ::symlink("/usr/bin/cc", (process + "/path/a.out").c_str()) != 0)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string root = testsupport::scratchDirectory("solaris-proc") + "/proc";
    const std::string process = root + "/" + std::to_string(kPid);
    for (ReaderModel model : {ReaderModel::kIlp32, ReaderModel::kLp64}) {
        const std::size_t record = std::min(size, psinfoSize(model));
        writeFile(process + "/psinfo", data, record);
        writeFile(process + "/as", data + record, size - record);
        const ProcFsSource source{root, model};

        std::vector<std::string> args;
        readProcessCmdLine(kPid, args, source);
        procfs::EnvironmentStrings env;
        readProcessEnvironment(kPid, env, source);

        Solaris10ProcessList list(traits, source);
        // Any answer will do: only a crash or a sanitizer report is a finding.
        (void)list.takeProcessesSnaphot(ProcessAttributesFlags(kAttrExePath | kAttrWorkingDir | kAttrCommandLine |
                                                                kAttrExpandCommandLine | kAttrEnvironment),
                                        MandatoryAttributesFlags(0));
        list.getLastSnaphot();
    }
    return 0;
}
