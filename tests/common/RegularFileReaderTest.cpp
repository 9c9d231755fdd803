// Files named by other users' processes: only regular files are read, never
// waited on, and never more than asked for.
#include "CommandLineTools.h"
#include "RegularFileReader.h"
#include "TempDirectory.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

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

// What another process named is taken only as far as it could take it: the
// same rule for response files, sources and headers.
TEST(RegularFileReader, AFileOrDirectoryIsTakenOnlyAsFarAsTheNamingProcessCould)
{
    testsupport::TempDirectory tree;
    ASSERT_EQ(0, ::chmod(tree.path().c_str(), 0755));
    tree.makeDirectory("open");
    tree.makeDirectory("closed");
    tree.write("open/header.h", "// open\n");
    tree.write("open/private.h", "// private\n");
    tree.write("closed/header.h", "// closed\n");
    ::chmod((tree / "open").c_str(), 0755);
    ::chmod((tree / "closed").c_str(), 0700);
    ::chmod((tree / "open/header.h").c_str(), 0644);
    ::chmod((tree / "open/private.h").c_str(), 0600);
    ::chmod((tree / "closed/header.h").c_str(), 0644);
    ASSERT_EQ(0, ::symlink((tree / "closed/header.h").c_str(), (tree / "open/link.h").c_str()));

    const ProcessCredentials self = ProcessCredentials::ofThisProcess();
    ProcessCredentials stranger = self;
    stranger.realUid = stranger.effectiveUid = self.effectiveUid + 1000;
    stranger.realGid = stranger.effectiveGid = self.effectiveGid + 1000;
    stranger.groups.clear();
    struct Case {
        const char* meaning;
        std::string path;
        bool forStranger;
    };
    const std::vector<Case> cases = {
        {"readable by all", tree / "open/header.h", true},
        {"readable by its owner only", tree / "open/private.h", false},
        {"in a directory the stranger cannot search", tree / "closed/header.h", false},
        {"through a link into that directory", tree / "open/link.h", false},
    };
    for (const Case& c : cases) {
        std::string text;
        EXPECT_TRUE(readRegularFile(c.path, self, text, 1024)) << c.meaning;
        text = "kept";
        errno = 0;
        EXPECT_EQ(c.forStranger, readRegularFile(c.path, stranger, text, 1024)) << c.meaning;
        if (!c.forStranger) {
            EXPECT_EQ(EACCES, errno) << c.meaning;
            EXPECT_EQ("kept", text) << c.meaning;
            EXPECT_EQ("", CommandLineTools::readFileHead(c.path, stranger, 2, " ")) << c.meaning;
        }
    }
    EXPECT_TRUE(core::utils::mayEnterDirectory(tree / "open", stranger));
    EXPECT_FALSE(core::utils::mayEnterDirectory(tree / "closed", stranger));
    EXPECT_TRUE(core::utils::mayEnterDirectory(tree / "closed", self));
    EXPECT_FALSE(core::utils::mayEnterDirectory(tree / "open/header.h", self)) << "not a directory";
    EXPECT_FALSE(core::utils::mayEnterDirectory(tree / "open", ProcessCredentials())) << "unknown ids admit nothing";
}
