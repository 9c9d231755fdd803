// The program runner, the folder cursor and the working-copy locator over the
// real host: search path, working directory, output, deadline, what runs as
// root where, and folder walks on marker trees.
#include "CutNotices.h"
#include "HeldFileSystems.h"
#include "HeldFolder.h"
#include "LoadProofBounds.h"
#include "OpenerProcess.h"
#include "RegularFileReader.h"
#include "SourceControlTestSupport.h"
#include "discovery/ICommandLineHelper.h"
#include "discovery/PocoCommandLineHelper.h"
#include "discovery/PocoFileSystemHelper.h"
#include "discovery/WorkingCopyLocator.h"
#include "NobodyCredentials.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarvo::kestrin;
using scctest::messageOf;
using scctest::ScopedVariable;
using scctest::writeScript;
using testsupport::TempDirectory;

namespace {

// Takes the names by value and returns them sorted, because the tests compare listings whose order
// the helper does not fix.
std::vector<std::string> sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// Checks getAbsolutePath against our own PATH. With PATH "<first>:: <second> :", the entries are
// first, an empty one, " <second>" and " ". Blanks are trimmed, empty entries are skipped, and
// first holds no git, so the search ends in second.
TEST(PocoCommandLineHelper, FindsAProgramOnOurOwnSearchPath)
{
    TempDirectory first, second;
    writeScript(second / "git", "exit 0");
    PocoCommandLineHelper helper;

    // An absolute name comes back unchanged even though nothing exists there.
    EXPECT_EQ("/no/such/tool", helper.getAbsolutePath("/no/such/tool")) << "an absolute name is not searched";
    {
        // Within this block PATH holds the padded list, and the name p4 is in none of its folders.
        ScopedVariable path("PATH", (first.path() + ":: " + second.path() + " :").c_str());
        EXPECT_EQ(second / "git", helper.getAbsolutePath("git")) << "empty entries skipped, blanks trimmed";
        EXPECT_EQ("[PocoCommandLineHelper]: Tool was not found in path - p4",
                  messageOf([&] { (void)helper.getAbsolutePath("p4"); }));
    }
    {
        // An empty PATH gives the same not-found message as a search that fails.
        ScopedVariable path("PATH", "");
        EXPECT_EQ("[PocoCommandLineHelper]: Tool was not found in path - git",
                  messageOf([&] { (void)helper.getAbsolutePath("git"); }));
    }
    {
        // A null value stands for PATH being absent, which gets its own message, distinct from an
        // empty PATH.
        ScopedVariable path("PATH", nullptr);
        EXPECT_EQ("[PocoCommandLineHelper]: This system doesn't support PATH",
                  messageOf([&] { (void)helper.getAbsolutePath("git"); }));
    }
}

// A relative entry of our search path must not let the examined directory
// choose the program: it is resolved against our own directory.
TEST(PocoCommandLineHelper, ARelativeSearchPathEntryMeansOurDirectoryNotTheExaminedOne)
{
    // Both trees get a bin/git that prints a different word, so the output shows which one ran.
    TempDirectory ours, buildTree;
    scctest::makeFolders(ours, {"bin"});
    scctest::makeFolders(buildTree, {"bin"});
    writeScript(ours / "bin/git", "echo ours");
    writeScript(buildTree / "bin/git", "echo planted");
    // Our working directory becomes ours, so the relative entry "bin" can only mean ours/bin.
    scctest::ScopedWorkingDirectory here(ours.path());
    // Without this the test could pass or fail for a reason that has nothing to do with search
    // paths.
    ASSERT_TRUE(here.entered());
    ScopedVariable path("PATH", "bin");
    PocoCommandLineHelper helper;

    EXPECT_EQ(ours / "bin/git", helper.getAbsolutePath("git"));
    // The command runs in buildTree, yet it prints "ours", so the program was chosen before
    // entering the examined directory.
    EXPECT_EQ((std::pair<int, std::string>{0, "ours\n"}), helper.executeCommandline("git", {}, buildTree.path()));
}

// Exit code 3 comes back together with "ab": standard output and standard error are merged in the
// order they were written.
TEST(PocoCommandLineHelper, RunsInTheGivenDirectoryAndAnswersCodeAndInterleavedOutput)
{
    TempDirectory directory;
    PocoCommandLineHelper helper;
    EXPECT_EQ((std::pair<int, std::string>{3, "ab"}),
              helper.executeCommandline("/bin/sh", {"-c", "printf a; printf b >&2; exit 3"}, directory.path()));
    // pwd -P prints the physical path, so this comparison holds only when the temporary
    // directory's path has no links in it.
    EXPECT_EQ(directory.path() + "\n", helper.executeCommandline("/bin/sh", {"-c", "pwd -P"}, directory.path()).second);

    // getcwd fails on a longer path, and the ASSERT then stops the test instead of comparing
    // garbage.
    char ours[4096];
    ASSERT_NE(nullptr, ::getcwd(ours, sizeof ours));
    EXPECT_EQ(std::string(ours) + "\n", helper.executeCommandline("/bin/sh", {"-c", "pwd -P"}, "").second)
        << "an empty directory leaves the program in ours";

    // cat ends at once with empty output, so its input is not ours. If it read our input it could
    // block or echo our data.
    EXPECT_EQ((std::pair<int, std::string>{0, ""}), helper.executeCommandline("/bin/cat", {}, directory.path()))
        << "the program reads no input of ours";
    // The missing folder is named in the error, so the run fails before any program starts.
    EXPECT_EQ("[PocoCommandLineHelper]: Directory cannot be entered - " + (directory / "gone"),
              messageOf([&] { (void)helper.executeCommandline("/bin/sh", {"-c", "exit 0"}, directory / "gone"); }));
}

// sleep 30 outlasts the deadline that the bounds object sets up here, so the helper has to end the
// program itself.
TEST(PocoCommandLineHelper, AProgramStillRunningAtTheDeadlineIsKilledAndNeverReadsAsExitCodeZero)
{
    const testsupport::OwnBoundsAsWritten boundsAsWritten;
    TempDirectory directory;
    const auto answer =
        PocoCommandLineHelper().executeCommandline("/bin/sh", {"-c", "echo started; exec /bin/sleep 30"}, directory.path());
    // The code must read as an end by signal, so a killed program is never taken for one that
    // succeeded.
    EXPECT_TRUE(ICommandLineHelper::endedBySignal(answer.first)) << answer.first;
    EXPECT_EQ("started\n", answer.second) << "what it wrote before the kill is kept";
}

TEST(PocoFileSystemHelper, MovesUpToTheRootAndStopsThere)
{
    // The path need not exist. Three moves take /a/b/c to "/", a fourth is refused, and the cursor
    // stays at the root.
    PocoFileSystemHelper cursor(Poco::Path("/a/b/c"));
    EXPECT_FALSE(cursor.isDriveRoot());
    for (int level = 0; level < 3; ++level)
        EXPECT_TRUE(cursor.moveUp()) << level;
    EXPECT_TRUE(cursor.isDriveRoot());
    EXPECT_FALSE(cursor.moveUp());
    EXPECT_TRUE(cursor.isDriveRoot());
}

TEST(PocoFileSystemHelper, ListsFoldersAndLinksToFoldersButNotFilesNamedLikeFolders)
{
    TempDirectory root;
    scctest::makeFolders(root, {"p/.svn", "p/src", "target"});
    // .git here is a file, so it must show up among the files and not among the folders.
    root.write("p/.git", "gitdir: elsewhere\n");
    // A link to a folder counts as a folder. The dangling link made next points nowhere, and the
    // expected lists leave it out of both.
    ASSERT_EQ(0, ::symlink((root / "target").c_str(), (root / "p/linked").c_str()));
    ASSERT_EQ(0, ::symlink((root / "nowhere").c_str(), (root / "p/dangling").c_str()));

    const PocoFileSystemHelper factory;
    // A trailing slash must give the same listing as the bare path.
    for (const std::string& path : {root / "p", root / "p/"}) {
        const std::unique_ptr<IFileSystemHelper> cursor(factory.getFolder(path));
        EXPECT_EQ((std::vector<std::string>{".svn", "linked", "src"}), sorted(cursor->listDirs())) << path;
        EXPECT_EQ((std::vector<std::string>{".git"}), cursor->listFiles()) << path;
    }
    // getFolder does not fail on a missing folder. The error comes only when it is listed, and it
    // carries the POCO message.
    const std::unique_ptr<IFileSystemHelper> missing(factory.getFolder(root / "missing"));
    EXPECT_EQ("[PocoFileSystemHelper]: POCO Exception occurred - File not found",
              messageOf([&] { (void)missing->listDirs(); }));
}

// A name on our search path that cannot be started is no tool there: the
// discoverers find nothing by it and fall back to the marker folders.
TEST(PocoCommandLineHelper, ANameThatCannotBeStartedCountsAsNoTool)
{
    TempDirectory bin, directory;
    // plain is written without an execute bit, badinterpreter names an interpreter that does not
    // exist, and folder is a directory.
    bin.write("plain", "#!/bin/sh\necho never\n");
    bin.write("badinterpreter", "#!/no/such/interpreter\n");
    ASSERT_EQ(0, ::chmod((bin / "badinterpreter").c_str(), 0755));
    scctest::makeFolders(bin, {"folder"});
    PocoCommandLineHelper helper;
    for (const std::string& program : {bin / "plain", bin / "badinterpreter", bin / "folder"}) {
        const std::string message = messageOf<std::runtime_error>(
            [&] { (void)helper.executeCommandline(program, {"status"}, directory.path()); });
        // The message must start with the prefix, which is what find returning 0 shows. The rest
        // of it varies with the cause.
        EXPECT_EQ(0u, message.find("[PocoCommandLineHelper]: Tool cannot be started - ")) << message;
    }
}

TEST(PocoCommandLineHelper, GitTakesNoOptionalLocks)
{
    TempDirectory directory;
    // The child's environment always carries GIT_OPTIONAL_LOCKS=0, and the shell echoes it back.
    EXPECT_EQ("0\n", PocoCommandLineHelper().executeCommandline("/bin/sh", {"-c", "echo $GIT_OPTIONAL_LOCKS"},
                                                                directory.path())
                         .second);
}

// Run as root for root, git is given back its rule that root trusts only
// root's repositories, and learns nothing of whoever ran sudo; run for
// another user, its settings stay that user's.
TEST(PocoCommandLineHelper, RootsOwnRunsResetGitsSafeFoldersAndHideTheSudoUser)
{
    // Acting for root and for another user needs an effective uid of 0.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act for root and for another user";
    TempDirectory directory;
    // Mode 0755 lets nobody enter the directory for the third run.
    ASSERT_EQ(0, ::chmod(directory.path().c_str(), 0755));
    // SUDO_UID is set in our own environment, so the child runs show whether it is passed on.
    ScopedVariable sudo("SUDO_UID", "1000");
    // ${X-unset} prints "unset" only when X is absent, so the output tells an absent variable
    // apart from an empty one.
    const std::vector<std::string> show = {
        "-c", "echo \"$GIT_OPTIONAL_LOCKS ${GIT_CONFIG_COUNT-unset} $GIT_CONFIG_KEY_0 [$GIT_CONFIG_VALUE_0] "
              "[${SUDO_UID-unset}]\""};
    const ProcessCredentials root = ProcessCredentials::ofThisProcess();
    const ProcessCredentials nobody = testsupport::nobodyCredentials();
    PocoCommandLineHelper helper;
    // For root, git gets one config entry, safe.directory with an empty value, and SUDO_UID is
    // present but empty.
    EXPECT_EQ("0 1 safe.directory [] []\n", helper.executeCommandline("/bin/sh", show, directory.path(), &root).second);
    // Passing no credentials while we are root gives the same environment as passing root's.
    EXPECT_EQ("0 1 safe.directory [] []\n", helper.executeCommandline("/bin/sh", show, directory.path()).second)
        << "for ourselves, as root";
    // For nobody, no config entries are added (hence the two spaces), and SUDO_UID is removed
    // altogether.
    EXPECT_EQ("0 unset  [] [unset]\n", helper.executeCommandline("/bin/sh", show, directory.path(), &nobody).second);
}

TEST(PocoCommandLineHelper, NoCommandStartsAfterItsDeadline)
{
    TempDirectory directory;
    PocoCommandLineHelper helper;
    // A deadline of now has already passed when the call checks it. The refusal names the command
    // by its base name and arguments.
    helper.setDeadline(PocoCommandLineHelper::Clock::now());
    EXPECT_EQ("[PocoCommandLineHelper]: No time is left to run - sh -c exit 0",
              messageOf<std::runtime_error>(
                  [&] { (void)helper.executeCommandline("/bin/sh", {"-c", "exit 0"}, directory.path()); }));
}

namespace {

// Trees made by root with parts handed to nobody, walked by locators that
// know the built-in markers.
class WorkingCopies : public ::testing::Test {
protected:
    // The cases need root in order to chown folders to nobody.
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to hand folders to another user";
        const passwd* user = ::getpwnam("nobody");
        ASSERT_NE(nullptr, user);
        // getpwnam hands back shared static storage, so the entry is copied. Only the uid and gid
        // of the copy are read later.
        nobody = *user;
        // This text matches the locator's reasons for a marker owned by nobody, including the uid.
        nobodys = "another user's (uid " + std::to_string(nobody.pw_uid) + ")";
        // Folders others may write to are what the cases make on purpose.
        previousMask = ::umask(022);
    }

    // Restores the mask that SetUp replaced, so later tests create files as before.
    void TearDown() override { ::umask(previousMask); }

    // Each call builds a fresh locator, so nothing a walk remembered carries over. The second
    // fixture test relies on this.
    static std::unique_ptr<WorkingCopyLocator> locatorOfBuiltInMarkers()
    {
        std::unique_ptr<WorkingCopyLocator> locator(new WorkingCopyLocator);
        for (const char* marker : {".svn", ".git", "CVS"})
            locator->addMarker(marker);
        return locator;
    }

    // lchown changes the entry itself, so a link is handed over rather than its target.
    void handOver(const TempDirectory& root, const std::string& relative) const
    {
        ASSERT_EQ(0, ::lchown((root / relative).c_str(), nobody.pw_uid, nobody.pw_gid)) << relative;
    }

    passwd nobody{};
    std::string nobodys;
    // Holds the mask SetUp replaced. 022 only matters if SetUp skipped before setting it.
    mode_t previousMask = 022;
};

} // namespace

// Judged from "/" down; {root} in a reason stands for the case's tree.
TEST_F(WorkingCopies, RootsOwnOnlyWhenEveryFolderFromTheTopToTheFolderAndTheMarkerAreRootsAlone)
{
    // One tree per case. Folders and files are made first, then links, ownership and modes, and
    // then probed is located.
    struct Case {
        const char* meaning;
        std::vector<std::string> folders;
        std::vector<std::string> files;
        // Paths whose ownership is given to nobody after the tree is made.
        std::vector<std::string> handedOver;
        // Paths and the modes chmod gives them, applied after ownership changes.
        std::vector<std::pair<std::string, mode_t>> modes;
        std::string link; // made a link to the tree's "elsewhere"
        // The folder passed to locate, relative to the tree.
        std::string probed;
        std::string marked; // the folder holding the marker; empty: none
        // The expected reason, with an empty string meaning root's own.
        std::string why;
    };
    const std::string nobodysFolder = " is not owned by root";
    const std::string everyones = " is writable by others than root";
    // Take "a sticky folder whose next folder is another user's": s is 01777 and s/w belongs to
    // nobody. The sticky bit excuses s only when the next folder is root's, so the reason names s.
    // In "a sticky folder above the marker", s/w stays root's and the reason is empty.
    const std::vector<Case> cases = {
        {"root's repository", {"w/.git", "w/src/a"}, {}, {}, {}, "", "w/src/a", "w", ""},
        {"a gitfile is a marker too", {"w/sub"}, {"w/sub/.git"}, {}, {}, "", "w/sub", "w/sub", ""},
        {"a marker another user planted above", {"w/.git", "w/b"}, {}, {"w/.git"}, {}, "", "w/b", "w",
         "its marker .git is " + nobodys},
        {"a build folder another user recreated", {"w/b/.git"}, {}, {"w/b"}, {}, "", "w/b", "w/b",
         "folder {root}/w/b" + nobodysFolder},
        {"another user's folder on the way", {"w/.git", "w/x/b"}, {}, {"w/x"}, {}, "", "w/x/b", "w",
         "folder {root}/w/x" + nobodysFolder},
        {"another user's folder above the nearest marker", {"w/.git", "w/s/.svn"}, {}, {"w"}, {}, "", "w/s", "w/s",
         "folder {root}/w" + nobodysFolder},
        {"a folder everyone may write to above the marker", {"o/w/.git"}, {}, {}, {{"o", 0777}}, "", "o/w", "o/w",
         "folder {root}/o" + everyones},
        {"a sticky folder above the marker", {"s/w/.git", "s/w/b"}, {}, {}, {{"s", 01777}}, "", "s/w/b", "s/w", ""},
        {"a sticky folder whose next folder is another user's", {"s/w/.git"}, {}, {"s/w"}, {{"s", 01777}}, "",
         "s/w", "s/w", "folder {root}/s" + everyones},
        {"a sticky folder holding the marker", {"s/.git", "s/b"}, {}, {}, {{"s", 01777}}, "", "s/b", "s", ""},
        {"a sticky folder below the marker", {"w/.git", "w/s/b"}, {}, {}, {{"w/s", 01777}}, "", "w/s/b", "w", ""},
        {"the folder itself sticky", {"w/.git", "w/s"}, {}, {}, {{"w/s", 01777}}, "", "w/s", "w",
         "folder {root}/w/s" + everyones},
        {"a marker that is a link", {"w/b", "elsewhere"}, {}, {}, {}, "w/b/.git", "w/b", "w/b",
         "its marker .git is a link"},
        {"a link on the way", {"elsewhere/.git"}, {}, {}, {}, "w", "w", "", "a link is on the way to the folder"},
        {"no such folder", {"w/.git"}, {}, {}, {}, "", "w/gone", "", "the folder cannot be opened (No such file or directory)"},
        {"no marker up to the root", {"w/src"}, {}, {}, {}, "", "w/src", "", ""},
    };
    // Each case gets its own temporary tree, so no case sees another's changes.
    for (const auto& c : cases) {
        TempDirectory root;
        scctest::makeFolders(root, c.folders);
        for (const auto& file : c.files)
            root.write(file, "gitdir: elsewhere\n");
        if (!c.link.empty()) {
            // The link points at the tree's "elsewhere", which exists only in cases that list it
            // among their folders.
            ASSERT_EQ(0, ::symlink((root / "elsewhere").c_str(), (root / c.link).c_str()));
        }
        for (const auto& folder : c.handedOver)
            handOver(root, folder);
        for (const auto& mode : c.modes)
            ASSERT_EQ(0, ::chmod((root / mode.first).c_str(), mode.second)) << mode.first;
        // A fresh locator per case, so no earlier walk is remembered.
        const WorkingCopyLocator::WorkingCopy found = locatorOfBuiltInMarkers()->locate(root / c.probed);
        // A root is known exactly when the case names a marked folder.
        EXPECT_EQ(!c.marked.empty(), found.root.known) << c.meaning;
        struct stat marked;
        // Roots are compared by device and inode, taken here from stat of the marked folder.
        if (!c.marked.empty() && ::stat((root / c.marked).c_str(), &marked) == 0) {
            EXPECT_TRUE(found.root == (FileIdentity{true, marked.st_dev, marked.st_ino})) << c.meaning;
        }
        std::string why = c.why;
        // Only the first {root} is replaced, and no reason holds more than one.
        if (why.find("{root}") != std::string::npos)
            why.replace(why.find("{root}"), 6, root.path());
        EXPECT_EQ(why, found.whyNotRootsOwn) << c.meaning;
        // Only the case probing w/gone expects the folder not to exist.
        EXPECT_EQ(c.probed != "w/gone", found.exists) << c.meaning;
        // What a command must enter is the folder the walk judged.
        struct stat probed;
        // When probed is itself the link ("a link on the way"), the judged folder stays unknown
        // even though it exists.
        EXPECT_EQ(c.link != c.probed && found.exists, found.folder.known) << c.meaning;
        if (found.folder.known && ::stat((root / c.probed).c_str(), &probed) == 0) {
            EXPECT_TRUE(found.folder == (FileIdentity{true, probed.st_dev, probed.st_ino})) << c.meaning;
        }
    }
}

// Folders below one working copy share its identity, and what was found
// through a parent once holds for the rest of the locator's life.
TEST_F(WorkingCopies, FoldersOfOneWorkingCopyShareItsRootAndTheWalkIsRemembered)
{
    TempDirectory tree;
    // w holds one working copy with two branches, and v is a second, separate one.
    scctest::makeFolders(tree, {"w/.git", "w/a/deep", "w/b", "v/.git"});
    const auto locator = locatorOfBuiltInMarkers();
    const auto deep = locator->locate(tree / "w/a/deep");
    // w/a/deep and w/b share w's identity, while v gets its own.
    EXPECT_TRUE(deep.root == locator->locate(tree / "w/b").root);
    EXPECT_TRUE(deep.root != locator->locate(tree / "v").root);
    // The marker is handed over only after w has been walked.
    handOver(tree, "w/.git");
    // The same locator gives its earlier answer and does not look at w again.
    EXPECT_EQ("", locator->locate(tree / "w/a").whyNotRootsOwn) << "w was answered before";
    // A fresh locator looks again and now sees nobody's marker.
    EXPECT_EQ("its marker .git is " + nobodys, locatorOfBuiltInMarkers()->locate(tree / "w/a").whyNotRootsOwn);
}

TEST(PocoFileSystemHelper, LooksUpAFolderByNameAndNamesOneThatCannotBeEntered)
{
    TempDirectory root;
    scctest::makeFolders(root, {"p/.svn", "target"});
    root.write("p/.git", "gitdir: elsewhere\n");
    ASSERT_EQ(0, ::symlink((root / "target").c_str(), (root / "p/linked").c_str()));
    const PocoFileSystemHelper factory;
    const std::unique_ptr<IFileSystemHelper> cursor(factory.getFolder(root / "p"));
    // A link to a folder counts as a folder, a file named .git does not, and the lookup is
    // case-sensitive.
    EXPECT_TRUE(cursor->holdsFolder(".svn"));
    EXPECT_TRUE(cursor->holdsFolder("linked"));
    EXPECT_FALSE(cursor->holdsFolder(".git")) << "a file is no folder";
    EXPECT_FALSE(cursor->holdsFolder(".SVN"));

    const std::unique_ptr<IFileSystemHelper> missing(factory.getFolder(root / "missing"));
    // The message names the path with a trailing slash and the system's reason.
    EXPECT_EQ("[PocoFileSystemHelper]: Folder cannot be entered - " + root.path() + "/missing/ (No such file or directory)",
              messageOf([&] { (void)missing->holdsFolder(".svn"); }));

    // What one cursor saw, every cursor of the helper knows for the rest of
    // the run; another helper looks anew.
    ::rmdir((root / "p/.svn").c_str());
    // .svn was removed after the first cursor saw it. A cursor from the same factory still reports
    // it, and a new helper does not.
    const std::unique_ptr<IFileSystemHelper> again(factory.getFolder(root / "p/"));
    EXPECT_TRUE(again->holdsFolder(".svn"));
    const std::unique_ptr<IFileSystemHelper> fresh(PocoFileSystemHelper().getFolder(root / "p"));
    EXPECT_FALSE(fresh->holdsFolder(".svn"));
}

// A reporter that is not root meets other users' folders it may enter but
// not list (mode 0711): they are still examined.
TEST(PocoFileSystemHelper, AFolderThatMayBeEnteredButNotListedIsStillExamined)
{
    TempDirectory root;
    scctest::makeFolders(root, {"p/.git"});
    // Mode 0711 lets others enter both folders but not list them.
    ASSERT_EQ(0, ::chmod(root.path().c_str(), 0711));
    ASSERT_EQ(0, ::chmod((root / "p").c_str(), 0711));
    const auto examine = [&] {
        const std::unique_ptr<IFileSystemHelper> cursor(PocoFileSystemHelper().getFolder(root / "p"));
        return cursor->holdsFolder(".git") && !cursor->holdsFolder(".svn");
    };
    // When we are not root we own the tree, and the look runs directly.
    if (::geteuid() != 0) {
        EXPECT_TRUE(examine());
        return;
    }
    // Root may list anything: the look is made by a child with nobody's ids.
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nullptr, nobody);
    // The child drops to nobody, so the parent keeps root.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Groups and gid are changed before uid, because after setuid the process could no longer
        // change them.
        const bool dropped = ::setgroups(0, nullptr) == 0 && ::setgid(nobody->pw_gid) == 0 &&
                             ::setuid(nobody->pw_uid) == 0;
        // This checks that 0711 really keeps nobody from listing, so a pass cannot come from a
        // listable folder.
        const bool listable = ::opendir((root / "p").c_str()) != nullptr;
        ::_exit(!dropped ? 2 : listable ? 3 : examine() ? 0 : 1);
    }
    int status = 0;
    // The exit codes are 0 for examined, 1 for not examined, 2 for ids not dropped and 3 for
    // listable.
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "1: not examined, 2: ids not dropped, 3: listable after all";
}

namespace {

} // namespace

// A working copy on a file system that stopped answering: the look holds an
// opener, not the stage; the folder is then not there for a command, no
// marker is found in it, and nothing under it is looked at again.
TEST(WorkingCopyLocator, AFolderWhoseLookHoldsIsNotThereAndIsNeverAskedAgain)
{
    // The test needs held-folder asks to be counted. Counting starts from the present total.
    ASSERT_TRUE(testsupport::countHeldFolderAsks());
    const int asksBefore = testsupport::heldFolderAsks()->load();
    TempDirectory tree;
    scctest::makeFolders(tree, {"held/w/.git", "kept/.git"});
    // The subject is the opener's bound: as written.
    const testsupport::OwnBoundsAsWritten asWritten;
    // Openers and remembered held file systems are reset before the hook that holds opens in the
    // held folder is installed.
    OpenerProcess::endAll();
    HeldFileSystems::forgetForTests();
    core::utils::setBeforeOpenForTests(testsupport::holdInHeldFolder);

    WorkingCopyLocator locator;
    locator.addMarker(".git");
    // Looking at held/w holds, so the folder counts as absent and both identities stay unknown.
    const WorkingCopyLocator::WorkingCopy held = locator.locate(tree / "held/w");
    EXPECT_FALSE(held.exists);
    EXPECT_FALSE(held.root.known);
    EXPECT_FALSE(held.folder.known);
    // The reason carries ENOTCONN's text.
    EXPECT_EQ("the folder cannot be opened (" + std::string(std::strerror(ENOTCONN)) + ")", held.whyNotRootsOwn);
    // A cursor from a new file-system helper reports the same ENOTCONN without a further ask.
    const std::unique_ptr<IFileSystemHelper> cursor(PocoFileSystemHelper().getFolder(tree / "held/w"));
    EXPECT_EQ("[PocoFileSystemHelper]: Folder cannot be entered - " + tree.path() + "/held/w/ (" +
                  std::strerror(ENOTCONN) + ")",
              messageOf([&] { (void)cursor->holdsFolder(".git"); }));
    // kept sits beside held and is still examined, with its marker found.
    EXPECT_TRUE(locator.locate(tree / "kept").root.known) << "a folder beside it is examined";
    // Across the locate, the cursor and kept, the held folder must be asked exactly once.
    EXPECT_EQ(1, testsupport::heldFolderAsks()->load() - asksBefore) << "the folder that held was asked again";

    // The hook is removed before the openers and remembered state are reset, so later tests do not
    // hold.
    core::utils::setBeforeOpenForTests(nullptr);
    OpenerProcess::endAll();
    HeldFileSystems::forgetForTests();
    CutNotices::clear();
}
