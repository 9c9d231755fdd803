// The digest that closes every report.
#include "Md5CheckSumGenerator.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using namespace tarvo::kestrin;

TEST(Md5CheckSumGenerator, GivesTheDigestsOfTheReferenceSuite)
{
    // Each pair is an input and the lowercase hex digest expected for it, from the empty text up
    // to an 80-digit text longer than one 64-byte block.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    // One generator serves every case, so no digest may depend on an earlier call.
    Md5CheckSumGenerator md5;
    for (const auto& c : cases)
        EXPECT_EQ(c.second, md5.generateCheckSum(c.first)) << c.first;
}
