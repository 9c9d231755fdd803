/*
 * Checks how SystemInfoNative builds the architecture name from a platform query that can be
 * swapped, and that its type, version and guest answers agree with SystemInfoPoco and
 * Poco::Environment. ArchitectureQueryStandIn installs a query through setArchitectureQuery for
 * one scope and puts the previous one back when it is destroyed, so each case sees only its own
 * query.
 */
#include "SystemInfoNative.h"

#include <Poco/Environment.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace tarvo::kestrin::core;
using namespace tarvo::kestrin::core::native;

namespace {

// Puts a stand-in for the platform query in place for one test.
class ArchitectureQueryStandIn {
public:
    // Keeps what setArchitectureQuery returns, the query installed before, so the destructor can
    // restore it at the end of each loop iteration.
    explicit ArchitectureQueryStandIn(ArchitectureQuery query) : _previous(setArchitectureQuery(query)) {}
    ~ArchitectureQueryStandIn() { setArchitectureQuery(_previous); }

private:
    ArchitectureQuery _previous;
};

long failing(char*, long)
{
    return -1;
}

long fiveCharacters(char* buffer, long)
{
    std::strcpy(buffer, "sparc");
    // Returns 6, the length of "sparc" plus its NUL; the expected result has no trailing NUL, so
    // getArchitecture drops the terminator counted in the answer.
    return 6;
}

// What the platform does for a value longer than the buffer: cut and
// terminated, answering the full size.
long tooLong(char* buffer, long size)
{
    // The case expects 127 'x' characters, so getArchitecture passes a 128-byte buffer and keeps
    // only what fits, ignoring the answer of 300.
    std::memset(buffer, 'x', size - 1);
    buffer[size - 1] = '\0';
    return 300;
}

// A misbehaving query that leaves no NUL at all.
long unterminated(char* buffer, long size)
{
    // Filling every byte leaves no terminator, yet the case still expects 127 characters, so
    // getArchitecture reads at most one byte less than the buffer.
    std::memset(buffer, 'y', size);
    return size;
}

} // namespace

TEST(SystemInfoNative, ArchitectureFromThePlatformQuery)
{
    struct Case {
        const char* meaning;
        ArchitectureQuery query;
        std::string expected;
    };
    // failing returns -1, which getArchitecture turns into "N/A".
    const Case cases[] = {
        {"failure", &failing, "N/A"},
        {"short name without its NUL", &fiveCharacters, "sparc"},
        {"value longer than the buffer", &tooLong, std::string(127, 'x')},
        {"no NUL in the buffer", &unterminated, std::string(127, 'y')},
    };
    for (const auto& c : cases) {
        ArchitectureQueryStandIn standIn(c.query);
        EXPECT_EQ(c.expected, SystemInfoNative::getArchitecture()) << c.meaning;
    }
}

TEST(SystemInfoNative, RealQueryAnswersTheMachineName)
{
    const std::string architecture = SystemInfoNative::getArchitecture();
    EXPECT_NE("N/A", architecture);
    EXPECT_FALSE(architecture.empty());
    EXPECT_EQ(Poco::Environment::osArchitecture(), architecture);

    // With four bytes, queryArchitecture writes the first three characters and a NUL and answers
    // the full length plus one, so a six-character name gives 7 here.
    char small[4] = {'?', '?', '?', '?'};
    const long needed = queryArchitecture(small, sizeof(small));
    EXPECT_EQ(static_cast<long>(architecture.size() + 1), needed);
    EXPECT_EQ(architecture.substr(0, 3), std::string(small));
}

TEST(SystemInfoNative, TypeVersionAndGuestFromPoco)
{
    EXPECT_EQ(SystemInfoPoco::getType(), SystemInfoNative::getType());
    EXPECT_EQ(SystemInfoPoco::getVersion(), SystemInfoNative::getVersion());
    EXPECT_EQ(Poco::Environment::osName(), SystemInfoPoco::getType());
    EXPECT_EQ(Poco::Environment::osArchitecture(), SystemInfoPoco::getArchitecture());
    EXPECT_EQ("", SystemInfoPoco::isVMGuest());
    EXPECT_EQ("", SystemInfoNative::isVMGuest());
    EXPECT_EQ("", SystemInfoNative::isVMGuest());
}
