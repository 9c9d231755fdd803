// The compiler a launcher of root's own build runs, found as the launcher
// finds it and held: which file is held, and which is refused as one another
// user could have put there, for every entry searched on the way.
#include "CompilerLaunchers.h"
#include "FileIdentityOf.h"
#include "TempDirectory.h"

#include <Poco/File.h>
#include <Poco/Path.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace tarvo::kestrin;

namespace {

// `@` stands for the test's folder.
std::string placed(std::string text, const std::string& folder)
{
    // Each '@' becomes the folder, and the search resumes after the inserted text, so an '@'
    // inside the folder is never replaced again: "@/bin:@/x" with "/t" gives "/t/bin:/t/x".
    for (std::string::size_type at = text.find('@'); at != std::string::npos; at = text.find('@', at + folder.size()))
        text.replace(at, 1, folder);
    return text;
}

} // namespace

TEST(CompilerLaunchers, RootHoldsOnlyACompilerFoundWhereNoOtherUserCouldHavePutOne)
{
    // The test needs chown and folders owned by root.
    if (::geteuid() != 0)
        GTEST_SKIP() << "the folders must be root's";
    // A made-up uid that owns the files and folders of "another user".
    const uid_t other = 70412;
    testsupport::TempDirectory directory;
    const std::string root = directory.path();
    // The test folder itself must not be writable by others, or every entry under it would be
    // refused.
    ASSERT_EQ(0, ::chmod(root.c_str(), 0755));
    // Creates the parent folders and a small shell script, then sets its mode and makes owner both
    // its user and group.
    const auto file = [&](const std::string& name, mode_t mode, uid_t owner = 0) {
        const std::string path = root + "/" + name;
        Poco::File(Poco::Path(path).parent()).createDirectories();
        std::ofstream(path) << "#!/bin/sh\necho 1.0\n";
        ASSERT_EQ(0, ::chmod(path.c_str(), mode));
        ASSERT_EQ(0, ::chown(path.c_str(), owner, owner));
    };
    // bin holds the executable compiler, plain a non-executable one, foreign one owned by the
    // other user, and links a symlink to the launcher under the compiler's name.
    file("bin/kscc", 0755);
    file("plain/kscc", 0644);
    file("foreign/kscc", 0755, other);
    file("launcher", 0755);
    ASSERT_EQ(0, ::mkdir((root + "/links").c_str(), 0755));
    ASSERT_EQ(0, ::symlink("../launcher", (root + "/links/kscc").c_str()));
    ASSERT_EQ(0, ::mkdir((root + "/sticky").c_str(), 0755));
    // Mode 01777: writable by anyone, with the sticky bit.
    ASSERT_EQ(0, ::chmod((root + "/sticky").c_str(), 01777));
    ASSERT_EQ(0, ::mkdir((root + "/others").c_str(), 0755));
    ASSERT_EQ(0, ::chown((root + "/others").c_str(), other, other));
    // Another launcher's program than the process's, its masquerade link and
    // a hard link under the compiler's name; and another user's name of a
    // launcher for root's compiler.
    file("tools/ccache", 0755);
    ASSERT_EQ(0, ::mkdir((root + "/masquerade").c_str(), 0755));
    ASSERT_EQ(0, ::symlink("../tools/ccache", (root + "/masquerade/kscc").c_str()));
    ASSERT_EQ(0, ::mkdir((root + "/hard").c_str(), 0755));
    ASSERT_EQ(0, ::link((root + "/tools/ccache").c_str(), (root + "/hard/kscc").c_str()));
    ASSERT_EQ(0, ::symlink("../bin/kscc", (root + "/others/ccache").c_str()));
    // Passing the launcher's identity lets the search pass over the launcher when it meets it
    // under the compiler's name.
    const FileIdentity launcher = testsupport::fileIdentityOf(root + "/launcher");

    struct Case {
        const char* meaning;
        const char* compiler;
        const char* path; // the PATH; null: none
        const char* found;
        const char* refusal; // empty: held when found
    };
    // A missing entry inside root's folder is passed over, but under the other user's folder the
    // search stops with a refusal; a relative or empty entry is resolved from the process folder;
    // a compiler name with a slash is resolved from that folder, and the PATH is not used.
    const std::vector<Case> cases = {
        {"first_on_the_path", "kscc", "@/bin:/usr/bin", "@/bin/kscc", ""},
        {"folder_anyone_may_add_to_though_empty", "kscc", "@/sticky:@/bin", "@/sticky/kscc",
         "directory @/sticky is writable by others than root"},
        {"other_users_folder_searched_first", "kscc", "@/others:@/bin", "@/others/kscc",
         "directory @/others is not owned by root"},
        {"missing_folder_in_roots_passed", "kscc", "@/missing/deeper:@/bin", "@/bin/kscc", ""},
        {"missing_folder_in_other_users_refused", "kscc", "@/others/missing:@/bin", "@/others/missing/kscc",
         "directory @/others is not owned by root"},
        {"other_users_file_in_roots_folder", "kscc", "@/foreign:@/bin", "@/foreign/kscc", "not owned by root"},
        {"launcher_itself_passed_over", "kscc", "@/links:@/bin", "@/bin/kscc", ""},
        {"not_executable_passed_over", "kscc", "@/plain:@/bin", "@/bin/kscc", ""},
        {"another_launchers_masquerade_link_passed_over", "kscc", "@/masquerade:@/bin", "@/bin/kscc", ""},
        {"past_a_masquerade_link_other_users_folder_refused", "kscc", "@/masquerade:@/others:@/bin",
         "@/others/kscc", "directory @/others is not owned by root"},
        {"hard_link_of_a_launcher_passed_over", "kscc", "@/hard:@/bin:@/tools", "@/bin/kscc", ""},
        {"launcher_named_in_other_users_folder_not_believed", "kscc", "@/bin:@/others", "@/bin/kscc", ""},
        {"relative_and_empty_entries_from_the_process_folder", "kscc", "nowhere::bin", "@/bin/kscc", ""},
        {"path_written_from_the_process_folder", "bin/kscc", "@/others", "@/bin/kscc", ""},
        {"not_found", "ksnone", "@/bin", "", ""},
        {"no_path", "kscc", nullptr, "", ""},
    };
    for (const Case& c : cases) {
        std::map<std::string, std::string> environment;
        if (c.path)
            environment["PATH"] = placed(c.path, root);
        // Arguments are the compiler name, the environment, the process folder and the launcher's
        // identity.
        const RootsLaunchedCompiler found = holdCompilerForRoot(c.compiler, environment, root, launcher);
        EXPECT_EQ(placed(c.found, root), found.path) << c.meaning;
        EXPECT_EQ(placed(c.refusal, root), found.refusal) << c.meaning;
        // A descriptor is expected only when a file was found and not refused.
        const bool held = *c.found != '\0' && *c.refusal == '\0';
        ASSERT_EQ(held, found.held != nullptr) << c.meaning;
        if (held) {
            struct stat opened {};
            struct stat named {};
            ASSERT_EQ(0, ::fstat(found.held->get(), &opened)) << c.meaning;
            ASSERT_EQ(0, ::stat(found.path.c_str(), &named)) << c.meaning;
            // The opened descriptor and the path found name the same inode, so the file held is
            // the one reported.
            EXPECT_EQ(named.st_ino, opened.st_ino) << c.meaning;
        }
    }
}
