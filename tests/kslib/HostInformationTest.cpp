// The host identifier and the operating-system answers of the report.
#include "NetworkInterfaceInfo.h"
#include "SystemInfo.h"
#include "SystemInfoNative.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace tarvo::kestrin::core;

namespace {

std::string commandOutput(const char* command)
{
    std::string output;
    if (FILE* pipe = popen(command, "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof(buffer), pipe))
            output += buffer;
        pclose(pipe);
    }
    return output;
}

} // namespace

TEST(HostId, IsEightHexDigitsOfThe32BitValue)
{
    const struct {
        long value;
        const char* text;
    } cases[] = {
        {0x12ab, "000012ab"},
        {0, "00000000"},
        {0x7fffffffL, "7fffffff"},
        // A value at or above 2^31 arrives sign-extended where long is wider.
        {static_cast<long>(static_cast<int>(0x80000001u)), "80000001"},
        {static_cast<long>(static_cast<int>(0xfffffffeu)), "fffffffe"},
        {-1, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.text, formatHostId(c.value)) << c.value;
}

TEST(HostId, MatchesWhatTheSystemReportsAndIsAppendedBehindExistingEntries)
{
    std::vector<std::string> list = {"earlier"};
    EXPECT_TRUE(NetworkInterfaceInfo().getAdaptersMacList(list));
    ASSERT_EQ(2u, list.size());
    EXPECT_EQ("earlier", list[0]);
    const std::string hostid = commandOutput("hostid 2>/dev/null");
    if (!hostid.empty()) {
        EXPECT_EQ(hostid, list[1] + "\n");
    }

    std::vector<std::string> again;
    NetworkInterfaceInfo().getAdaptersMacList(again);
    EXPECT_EQ(std::vector<std::string>{list[1]}, again);
}

namespace {

long failingQuery(char*, long)
{
    return -1;
}

} // namespace

TEST(SystemInfo, ForwardsToTheNativeAnswers)
{
    SystemInfo info;
    EXPECT_EQ(native::SystemInfoNative::getType(), info.getType());
    EXPECT_EQ(native::SystemInfoNative::getVersion(), info.getVersion());
    EXPECT_EQ(native::SystemInfoNative::getArchitecture(), info.getArchitecture());
    EXPECT_EQ("", info.isVMGuest());

    const auto previous = native::setArchitectureQuery(&failingQuery);
    const std::string architecture = info.getArchitecture();
    native::setArchitectureQuery(previous);
    EXPECT_EQ("N/A", architecture);
}
