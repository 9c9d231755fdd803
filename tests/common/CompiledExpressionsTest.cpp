/*
 * compiledExpression returns one shared compiled expression for each pattern and options pair:
 * asked again, it hands back the same object, even to threads asking at once, and different
 * options give a different object. A pattern that does not compile throws a
 * RegularExpressionException on each call.
 */
#include "CompiledExpressions.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace tarvo::kestrin;

TEST(CompiledExpressions, OnePatternAndOptionsCompileOnceAndAreSharedAcrossThreads)
{
    const auto first = compiledExpression(R"(-I(\S+))", 0);
    EXPECT_EQ(first, compiledExpression(R"(-I(\S+))", 0));
    EXPECT_NE(first, compiledExpression(R"(-I(\S+))", PCRE_CASELESS)) << "options are part of the identity";

    std::vector<std::thread> threads;
    std::vector<std::shared_ptr<const RegularExpression>> seen(8);
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = compiledExpression("shared-by-threads-[0-9]+", 0); });
    for (auto& thread : threads)
        thread.join();
    for (const auto& expression : seen) {
        EXPECT_EQ(seen.front(), expression);
        std::string found;
        // extract returns 1 and the whole matched text for a single match.
        EXPECT_EQ(1, expression->extract("x shared-by-threads-42 y", found));
        EXPECT_EQ("shared-by-threads-42", found);
    }
}

TEST(CompiledExpressions, AMalformedPatternThrowsEveryTime)
{
    EXPECT_THROW(compiledExpression("(unclosed", 0), RegularExpressionException);
    // A failed compile is not kept: the second call throws again.
    EXPECT_THROW(compiledExpression("(unclosed", 0), RegularExpressionException);
}
