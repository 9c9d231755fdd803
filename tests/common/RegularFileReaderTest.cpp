// Files named by other users' processes: only regular files are read, never
// waited on, and never more than asked for.
#include "ChildIdentity.h"
#include "CommandLineTools.h"
#include "NobodyCredentials.h"
#include "RegularFileReader.h"
#include "TempDirectory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarvo::kestrin;
using core::utils::readRegularFile;

TEST(RegularFileReader, WhatIsNotARegularFileIsRefusedAtOnce)
{
    testsupport::TempDirectory tree;
    ASSERT_EQ(0, ::mkfifo((tree / "fifo").c_str(), 0644)); // no writer: a blocking open would hang
    tree.makeDirectory("dir");
    // A FIFO with no writer, a directory, a character device and a missing name; each must be
    // refused before any read starts.
    const std::vector<std::string> refused = {tree / "fifo", tree / "dir", "/dev/zero", tree / "missing"};
    for (const std::string& path : refused) {
        // The sentinel shows that a refused read leaves the output untouched.
        std::string text = "kept";
        EXPECT_FALSE(readRegularFile(path, text, 1024)) << path;
        EXPECT_EQ("kept", text) << path;
        // The command line helpers built on the reader refuse the same paths, returning false or
        // an empty head.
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
    // limit caps the bytes read. lineFeeds stops the read after that many line feeds, with 0
    // meaning no line bound. complete is true only when the whole file was taken, and the reader
    // still returns true for a cut read. With limit 6 and two lines the byte bound comes first:
    // "one\ntw".
    const std::vector<Case> cases = {
        {1024, 0, "one\ntwo\nthree\n", true}, {5, 0, "one\nt", false},     {1024, 2, "one\ntwo\n", false},
        {6, 2, "one\ntw", false},            {0, 0, "", false},
    };
    for (const Case& c : cases) {
        std::string text;
        // Starts opposite to the expected value, so a flag the reader never writes fails the
        // check.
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
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to read for another user";
    // Credentials of the user nobody; known is false when the host has no such user.
    const ProcessCredentials stranger = testsupport::nobodyCredentials();
    if (!stranger.known)
        GTEST_SKIP() << "no user nobody on this host";
    testsupport::TempDirectory tree;
    // The temporary directory is opened to all, so only the permissions set below decide what the
    // stranger reaches.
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
    // The link lies in a directory the stranger may search, but its target does not, so the
    // target's path is what gets judged.
    ASSERT_EQ(0, ::symlink((tree / "closed/header.h").c_str(), (tree / "open/link.h").c_str()));

    const ProcessCredentials self = ProcessCredentials::ofThisProcess();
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
        // Reset so that an EACCES seen below comes from this read.
        errno = 0;
        EXPECT_EQ(c.forStranger, readRegularFile(c.path, stranger, text, 1024)) << c.meaning;
        if (!c.forStranger) {
            EXPECT_EQ(EACCES, errno) << c.meaning;
            EXPECT_EQ("kept", text) << c.meaning;
            // readFileHead given credentials refuses the same files and returns an empty result.
            EXPECT_EQ("", CommandLineTools::readFileHead(c.path, stranger, 2, " ")) << c.meaning;
        }
    }
    EXPECT_TRUE(core::utils::mayEnterDirectory(tree / "open", stranger));
    EXPECT_FALSE(core::utils::mayEnterDirectory(tree / "closed", stranger));
    EXPECT_TRUE(core::utils::mayEnterDirectory(tree / "closed", self));
    EXPECT_FALSE(core::utils::mayEnterDirectory(tree / "open/header.h", self)) << "not a directory";
    // Default-constructed credentials are not known and pass no check.
    EXPECT_FALSE(core::utils::mayEnterDirectory(tree / "open", ProcessCredentials())) << "unknown ids admit nothing";
    EXPECT_TRUE(core::utils::mayReadRegularFile(tree / "open/header.h", stranger));
    EXPECT_FALSE(core::utils::mayReadRegularFile(tree / "open/link.h", stranger));
    EXPECT_FALSE(core::utils::mayReadRegularFile(tree / "open", self)) << "not a regular file";

    // Asked in one go, as include resolution asks, the answers are the same.
    std::set<std::string> files = {"open/header.h", "relative.h"};
    for (const Case& c : cases)
        files.insert(c.path);
    EXPECT_EQ(std::set<std::string>{tree / "open/header.h"}, core::utils::readableRegularFiles(files, stranger));
    // Relative names, here "open/header.h" and "relative.h", are dropped by the set versions, so
    // the current user gets back the four absolute paths out of six.
    EXPECT_EQ(files.size() - 2, core::utils::readableRegularFiles(files, self).size()) << "all but the relative ones";
    // A file and a relative name are mixed among the directories; only absolute directories that
    // the credentials may search come back.
    const std::set<std::string> folders = {tree / "open", tree / "closed", tree / "open/header.h", "open"};
    EXPECT_EQ(std::set<std::string>{tree / "open"}, core::utils::enterableDirectories(folders, stranger));
    EXPECT_EQ((std::set<std::string>{tree / "open", tree / "closed"}), core::utils::enterableDirectories(folders, self));
}

// Not root, the reporter reads for processes of its own user only, as it
// runs programs for no other; and a relative name is no path of the process.
TEST(RegularFileReader, AReporterThatIsNotRootReadsForItsOwnUserOnly)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to become another user for the test";
    const ProcessCredentials nobody = testsupport::nobodyCredentials();
    if (!nobody.known)
        GTEST_SKIP() << "no user nobody on this host";
    testsupport::TempDirectory tree;
    ASSERT_EQ(0, ::chmod(tree.path().c_str(), 0755));
    tree.write("f", "content");

    std::vector<gid_t> groups = nobody.groups;
    std::vector<gid_t> readBack(groups.size());
    // The child takes nobody's uid, gid and group list through takeChildIds before it runs any
    // check.
    const ChildIds ids{nobody.realUid, nobody.realGid, groups.data(), groups.size(), readBack.data()};
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A failed switch exits with 100, outside the bit sums below; _exit skips exit handlers
        // and stdio buffers copied from the parent.
        if (takeChildIds(ids) != 0)
            ::_exit(100);
        ProcessCredentials root;
        // Credentials marked known with default ids. The reporter, no longer root, must refuse to
        // read or search for them with EACCES.
        root.known = true;
        const ProcessCredentials self = ProcessCredentials::ofThisProcess();
        std::string text;
        int failures = 0;
        // Each failed check sets its own bit, so an exit status of 9 means checks 1 and 8 failed.
        failures |= readRegularFile(tree / "f", self, text, 100) && text == "content" ? 0 : 1;
        errno = 0;
        failures |= !readRegularFile(tree / "f", root, text, 100) && errno == EACCES ? 0 : 2;
        errno = 0;
        failures |= !core::utils::mayEnterDirectory(tree.path(), root) && errno == EACCES ? 0 : 4;
        errno = 0;
        // A relative name is refused with ENOENT instead of being taken from the current
        // directory.
        failures |= !readRegularFile("f", self, text, 100) && errno == ENOENT ? 0 : 8;
        ::_exit(failures);
    }
    int status = 0;
    // Waits for the child and reads its status; a child ended by a signal fails WIFEXITED.
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "1: own file, 2: root's read, 4: root's folder, 8: relative name";
}
