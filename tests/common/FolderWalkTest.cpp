// How the reporter reaches a folder it creates files in: which links on the
// way it follows, and what it answers where it cannot go.
#include "FolderWalk.h"

#include "ChildAnswer.h"
#include "TempDirectory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarvo::kestrin;
using testsupport::TempDirectory;

namespace {

// The folder the walk reached, as the kernel names it; the errno otherwise.
std::string reached(const std::string& path, MissingFolders missing = MissingFolders::kFail)
{
    // The walk holds either a folder or an errno. currentNameOf asks the kernel for the held
    // folder's present path, so the answer follows later renames.
    const FolderWalk walk = walkToFolder(path, missing);
    return walk.folder ? currentNameOf(walk.folder.get()) : "errno " + std::to_string(walk.error);
}

std::string realName(const std::string& path)
{
    // With a null buffer, realpath allocates the result, which must be released with free. An
    // empty string stands for a path it could not resolve. Expected values are resolved too,
    // because the walk reports the kernel's name for the folder.
    char* resolved = ::realpath(path.c_str(), nullptr);
    const std::string name = resolved ? resolved : "";
    std::free(resolved);
    return name;
}

} // namespace

TEST(FolderWalk, FollowsOwnLinksAndAnswersTheKernelsReasonElsewhere)
{
    TempDirectory dir;
    const std::string real = realName(dir.path());
    dir.makeDirectory("a/b");
    dir.write("file", "x");
    // A relative link resolves against its own folder, an absolute link points straight at a, and
    // a link naming itself gives ELOOP when followed.
    ASSERT_EQ(0, ::symlink("a/b", (dir / "relative").c_str()));
    ASSERT_EQ(0, ::symlink((dir / "a").c_str(), (dir / "absolute").c_str()));
    ASSERT_EQ(0, ::symlink("loop", (dir / "loop").c_str()));
    // A ".." after a link climbs from where the link led: "relative/.." reaches a, not the
    // temporary folder. Doubled separators, "." and a trailing separator are ignored. A regular
    // file gives ENOTDIR whether it is last or midway.
    const struct {
        const char* path;
        std::string expected;
    } cases[] = {
        {"a/b", real + "/a/b"},
        {"a//./b/", real + "/a/b"},
        {"a/b/..", real + "/a"},
        {"relative", real + "/a/b"},
        {"relative/..", real + "/a"},
        {"absolute/b", real + "/a/b"},
        {"loop", "errno " + std::to_string(ELOOP)},
        {"missing/b", "errno " + std::to_string(ENOENT)},
        {"file", "errno " + std::to_string(ENOTDIR)},
        {"file/b", "errno " + std::to_string(ENOTDIR)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, reached(dir / c.path)) << c.path;
}

TEST(FolderWalk, ARelativePathStartsFromTheCurrentFolder)
{
    TempDirectory dir;
    dir.makeDirectory("here/sub");
    const std::string expected = realName(dir / "here/sub");
    // The lambda changes into "here" and joins its two answers with "|". The relative "sub" is
    // walked from the current folder, and the empty path reaches that current folder itself.
    EXPECT_EQ(expected + "|" + realName(dir / "here"), testsupport::answerOfChild([&] {
                  if (::chdir((dir / "here").c_str()) != 0)
                      return std::string("no chdir");
                  return reached("sub") + "|" + reached("");
              }));
}

TEST(FolderWalk, MakesMissingFoldersOnlyWhenAsked)
{
    TempDirectory dir;
    dir.write("file", "x");
    // Without kCreate a missing part gives ENOENT; with it, both "new" and "deeper" are made. A
    // regular file on the way still gives ENOTDIR with kCreate.
    EXPECT_EQ("errno " + std::to_string(ENOENT), reached(dir / "new/deeper"));
    EXPECT_EQ(realName(dir.path()) + "/new/deeper", reached(dir / "new/deeper", MissingFolders::kCreate));
    EXPECT_EQ("errno " + std::to_string(ENOTDIR), reached(dir / "file/sub", MissingFolders::kCreate));
}

// A link on the way is followed only when root or we could have made it: a
// user could otherwise point root's work at any folder.
TEST(FolderWalk, AnotherUsersLinkIsRefusedAndRootsFollowed)
{
    const passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || !nobody)
        GTEST_SKIP() << "another user's link needs root and the user nobody";
    TempDirectory dir;
    dir.makeDirectory("target");
    ASSERT_EQ(0, ::symlink((dir / "target").c_str(), (dir / "roots").c_str()));
    ASSERT_EQ(0, ::symlink((dir / "target").c_str(), (dir / "theirs").c_str()));
    // lchown changes the owner of the link itself, not of the target. "theirs" thus belongs to
    // nobody while "roots" stays root's, though both point to the same folder.
    ASSERT_EQ(0, ::lchown((dir / "theirs").c_str(), nobody->pw_uid, nobody->pw_gid));

    EXPECT_EQ(realName(dir / "target"), reached(dir / "roots"));
    // kCreate is asked for, so the test also shows that the refusal comes before any folder is
    // made. The walk answers EACCES, sets othersLink and names the link's path in its reason.
    const FolderWalk walk = walkToFolder(dir / "theirs" + "/sub", MissingFolders::kCreate);
    EXPECT_FALSE(walk.folder);
    EXPECT_EQ(EACCES, walk.error);
    EXPECT_TRUE(walk.othersLink);
    EXPECT_EQ("A symbolic link of another user's is on the way, which is never followed: " + (dir / "theirs"),
              walk.reason);
    struct stat status;
    // lstat failing on target/sub shows that nothing was created through the refused link.
    EXPECT_NE(0, ::lstat((dir / "target/sub").c_str(), &status)) << "made a folder beyond the link";
}

// A link that only root or we own is followed only where nobody else could
// have put it: another user who may write to its folder can move root's link
// there into the place of a folder of theirs.
TEST(FolderWalk, ALinkIsFollowedOnlyInAFolderNobodyElseMayWriteTo)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user's folder needs root";
    // A bare uid number with no account is enough: chown accepts it, and only the ownership
    // numbers matter here.
    const uid_t user = 70502;
    TempDirectory dir;
    dir.makeDirectory("target");
    struct Case {
        const char* folder;
        uid_t owner;
        mode_t mode;
        bool followed;
    };
    // A root-owned folder without group or other write, or with the sticky bit, keeps the link
    // followed. A group- or world-writable folder without the sticky bit, or any folder owned by
    // the other user, refuses it. For example, 01777 owned by root is followed, but 01777 owned by
    // the user is not.
    const Case cases[] = {
        {"ours", 0, 0755, true},
        {"ours-sticky-shared", 0, 01777, true},
        {"ours-group-writable", 0, 0775, false},
        {"ours-shared", 0, 0777, false},
        {"users-home", user, 0755, false},
        {"users-sticky-shared", user, 01777, false},
    };
    for (const auto& c : cases) {
        dir.makeDirectory(c.folder);
        const std::string link = dir / c.folder + "/link";
        ASSERT_EQ(0, ::symlink((dir / "target").c_str(), link.c_str()));
        ASSERT_EQ(0, ::chown((dir / c.folder).c_str(), c.owner, c.owner));
        ASSERT_EQ(0, ::chmod((dir / c.folder).c_str(), c.mode));
        // Ownership and mode are set on the link's folder before walking. After each case,
        // target/sub (made only by a followed walk) is removed so that the next case does not find
        // it already there; a failing rmdir is ignored.
        const FolderWalk walk = walkToFolder(link + "/sub", MissingFolders::kCreate);
        EXPECT_EQ(c.followed, static_cast<bool>(walk.folder)) << c.folder;
        if (!c.followed) {
            EXPECT_TRUE(walk.othersLink) << c.folder;
            EXPECT_EQ("A symbolic link in a folder another user may write to is on the way, which is never "
                      "followed: " + link,
                      walk.reason);
        }
        (void)::rmdir((dir / "target/sub").c_str());
    }
}

TEST(FolderWalk, TheHeldFolderIsNamedWhereItWasMoved)
{
    TempDirectory dir;
    dir.makeDirectory("before");
    // The walk holds the folder itself rather than its path, so after the rename currentNameOf
    // reports the new name.
    const FolderWalk walk = walkToFolder(dir / "before");
    ASSERT_TRUE(walk.folder);
    ASSERT_EQ(0, ::rename((dir / "before").c_str(), (dir / "after").c_str()));
    EXPECT_EQ(realName(dir / "after"), currentNameOf(walk.folder.get()));
}

TEST(FolderWalk, SplitsAndJoinsNames)
{
    // The separator stays with the folder part. A name without a separator has an empty folder,
    // and a trailing separator leaves an empty name.
    EXPECT_EQ("a/b/", splitAtLastSeparator("a/b/c").folder);
    EXPECT_EQ("c", splitAtLastSeparator("a/b/c").name);
    EXPECT_EQ("", splitAtLastSeparator("c").folder);
    EXPECT_EQ("", splitAtLastSeparator("a/").name);
    // As these cases show, joinedName adds "/" only between a non-empty folder and the name, and
    // not after a folder that is "/" itself.
    EXPECT_EQ("/c", joinedName("/", "c"));
    EXPECT_EQ("a/c", joinedName("a", "c"));
    EXPECT_EQ("c", joinedName("", "c"));
}
