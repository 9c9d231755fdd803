// A place where a read held is refused from then on, and only what lies
// under it: a mount by its mount point and, in every opener, by the mount a
// link leads into; a folder whose lookup held by its path; a ".." that may
// lead out of it, or a name that merely starts alike, is not refused.
#include "CutNotices.h"
#include "HeldFileSystems.h"
#include "OpenerProcess.h"
#include "ProcessCredentials.h"
#include "RegularFileReader.h"
#include "TempDirectory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarvo::kestrin;

namespace {

struct RefusalCase {
    const char* path;
    int refusal;
};

// A note as an opener leaves it when it held: the path, and the mount once
// the file was open.
HeldFileSystems::OpeningNote* noteOf(const char* path, std::uint64_t mount)
{
    HeldFileSystems::OpeningNote* note = HeldFileSystems::makeNote();
    if (note) {
        std::strncpy(note->path, path, sizeof note->path - 1);
        note->mountId.store(mount);
    }
    return note;
}

TEST(HeldFileSystems, AMountThatHeldIsRefusedByItsPathAndThroughLinksOnly)
{
    struct statx proc;
    ASSERT_EQ(0, ::statx(AT_FDCWD, "/proc", AT_STATX_DONT_SYNC, STATX_MNT_ID, &proc));
    ASSERT_NE(0u, proc.stx_mask & STATX_MNT_ID);
    testsupport::TempDirectory tree;
    tree.write("kept.h", "int kept;\n");
    ASSERT_EQ(0, ::symlink("/proc/self", (tree / "link").c_str()));
    OpenerProcess::endAll();
    HeldFileSystems::forgetForTests();
    CutNotices::clear();

    HeldFileSystems::OpeningNote* note = noteOf("/proc/self/status", proc.stx_mnt_id);
    ASSERT_NE(nullptr, note);
    EXPECT_EQ("/proc", HeldFileSystems::held(*note, ::geteuid()));
    HeldFileSystems::dropNote(note);
    const RefusalCase kCases[] = {
        {"/proc", ENOTCONN},          {"/proc/self/status", ENOTCONN}, {"/procfs/status", 0},
        {"/proc/../etc/passwd", 0},   {"/etc/passwd", 0},
    };
    for (const RefusalCase& named : kCases)
        EXPECT_EQ(named.refusal, HeldFileSystems::refusal(std::string(named.path))) << named.path;

    // A link elsewhere into it is met by the opener, which refuses it before
    // the file system is asked; a file beside it is read.
    const ProcessCredentials own = ProcessCredentials::ofThisProcess();
    std::string text;
    EXPECT_FALSE(core::utils::readRegularFile(tree / "link/status", own, text, 4096));
    EXPECT_EQ(ENOTCONN, errno);
    EXPECT_TRUE(core::utils::readRegularFile(tree / "kept.h", own, text, 4096));
    EXPECT_EQ("int kept;\n", text);

    OpenerProcess::endAll();
    HeldFileSystems::forgetForTests();
    CutNotices::clear();
}

TEST(HeldFileSystems, ALookupThatHeldRefusesTheFolderItWasMadeIn)
{
    HeldFileSystems::forgetForTests();
    CutNotices::clear();
    HeldFileSystems::OpeningNote* note = noteOf("/net/dead/inc/a.h", 0);
    ASSERT_NE(nullptr, note);
    EXPECT_EQ("/net/dead/inc", HeldFileSystems::held(*note, ::geteuid()));
    HeldFileSystems::dropNote(note);
    const RefusalCase kCases[] = {
        {"/net/dead/inc/b.h", ENOTCONN}, {"/net/dead/inc/sub/c.h", ENOTCONN}, {"/net/dead/include/a.h", 0},
        {"/net/dead/src/a.c", 0},
    };
    for (const RefusalCase& named : kCases)
        EXPECT_EQ(named.refusal, HeldFileSystems::refusal(std::string(named.path))) << named.path;
    const std::vector<CutNotice> notices = CutNotices::all();
    ASSERT_EQ(1u, notices.size());
    EXPECT_EQ("the folder '/net/dead/inc', whose file system stopped answering", notices[0].cap);
    HeldFileSystems::forgetForTests();
    CutNotices::clear();
}

} // namespace
