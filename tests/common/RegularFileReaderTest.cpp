// Files named by other users' processes: only regular files are read, never
// waited on, and never more than asked for.
#include "CommandLineTools.h"
#include "RegularFileReader.h"
#include "TempDirectory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tarvo::kestrin;
using core::utils::readRegularFile;

TEST(RegularFileReader, WhatIsNotARegularFileIsRefusedAtOnce)
{
    testsupport::TempDirectory tree;
    ASSERT_EQ(0, ::mkfifo((tree / "fifo").c_str(), 0644)); // no writer: a blocking open would hang
    tree.makeDirectory("dir");
    const std::vector<std::string> refused = {tree / "fifo", tree / "dir", "/dev/zero", tree / "missing"};
    for (const std::string& path : refused) {
        std::string text = "kept";
        EXPECT_FALSE(readRegularFile(path, text, 1024)) << path;
        EXPECT_EQ("kept", text) << path;
        EXPECT_FALSE(CommandLineTools::readFileIntoString(path, text)) << path;
        EXPECT_EQ("", CommandLineTools::readFileHead(path, 2, " ")) << path;
    }
}

TEST(RegularFileReader, ReadsNoMoreThanTheBoundOrTheLinesAskedFor)
{
    testsupport::TempDirectory tree;
    tree.write("f", "one\ntwo\nthree\n");
    struct Case {
        std::size_t limit;
        unsigned lineFeeds;
        std::string text;
        bool complete;
    };
    const std::vector<Case> cases = {
        {1024, 0, "one\ntwo\nthree\n", true}, {5, 0, "one\nt", false},     {1024, 2, "one\ntwo\n", false},
        {6, 2, "one\ntw", false},            {0, 0, "", false},
    };
    for (const Case& c : cases) {
        std::string text;
        bool complete = !c.complete;
        ASSERT_TRUE(readRegularFile(tree / "f", text, c.limit, c.lineFeeds, &complete));
        EXPECT_EQ(c.text, text) << c.limit << "/" << c.lineFeeds;
        EXPECT_EQ(c.complete, complete) << c.limit << "/" << c.lineFeeds;
    }
}
