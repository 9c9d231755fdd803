// The include search over small trees: which names are recorded, which files
// are found for them, how deep the search goes, and what the build may name
// that is not a readable regular file.
#include "KsCoreTestSupport.h"
#include "KsLibImpl.h"
#include "KsLibImplProbe.h"
#include "LogCapture.h"
#include "TempDirectory.h"
#include "discovery/IncludeResolver.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

using namespace tarvo::kestrin;
using Names = std::set<std::string>;
using testsupport::KsLibImplProbe;

namespace {

struct Resolved {
    bool ok;
    Names fullPaths;
    Names written;
};

Resolved resolve(const std::vector<std::string>& directories, const std::vector<std::string>& units,
                 const std::string& workingDirectory, IncludeScanCache* cache = nullptr,
                 const ProcessCredentials& reader = ProcessCredentials::ofThisProcess())
{
    Resolved r;
    r.ok = IncludeResolver::resolve(directories, units, workingDirectory, reader, r.fullPaths, r.written, cache);
    return r;
}

// w/ is the build's directory; inc/ beside it is reached as ../inc; the
// chain a.h -> b.h -> c.h -> d.h is four levels deep.
class IncludeSearch : public ::testing::Test {
protected:
    void SetUp() override
    {
        tree.write("w/main.c", "#include \"config.h\"\n"
                               "#include <lib/a.h>\n"
                               "#include \"twice.h\"\n"
                               "/* #include \"commented.h\" */\n"
                               "#include < vector >\n"
                               "#include <>\n"
                               "#include <my-lib.h>\n"
                               "#  include\n  \"split.h\"\n"
                               "#include \"missing.h\"\n");
        tree.write("w/config.h", "int config;\n");
        tree.write("w/twice.h", "");
        tree.write("w/commented.h", "");
        tree.write("w/split.h", "");
        tree.write("inc/twice.h", "");
        tree.write("inc/lib/a.h", "#include \"b.h\"\n");
        tree.write("inc/b.h", "#include <c.h>\n");
        tree.write("inc/c.h", "#include \"d.h\"\n");
        tree.write("inc/d.h", "#include \"e.h\"\n");
        tree.write("other/abs.c", "#include \"abs.h\"\n");
        tree.write("other/abs.h", "");
    }

    std::string path(const std::string& name) const { return tree / name; }

    testsupport::TempDirectory tree;
};

} // namespace

TEST_F(IncludeSearch, NamesAreFollowedThroughTheWorkingAndIncludeDirectoriesForThreeLevels)
{
    const Resolved r = resolve({"../inc"}, {"main.c", path("other/abs.c")}, path("w"));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ((Names{"", " vector ", "abs.h", "b.h", "c.h", "commented.h", "config.h", "d.h", "lib/a.h",
                     "missing.h", "split.h", "twice.h"}),
              r.written)
        << "written as between the delimiters, a comment's too; my-lib.h is no name; d.h (level 4) is recorded";
    EXPECT_EQ((Names{path("inc/b.h"), path("inc/c.h"), path("inc/lib/a.h"), path("inc/twice.h"),
                     path("w/commented.h"), path("w/config.h"), path("w/split.h"), path("w/twice.h")}),
              r.fullPaths)
        << "abs.h lies beside its unit only, and neither d.h (level 4) nor missing.h is resolved";
}

TEST_F(IncludeSearch, AnAbsoluteUnitIsFoundWhateverTheWorkingDirectory)
{
    tree.makeDirectory("elsewhere");
    const Resolved r = resolve({path("other")}, {path("other/abs.c")}, path("elsewhere"));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(Names{"abs.h"}, r.written);
    EXPECT_EQ(Names{path("other/abs.h")}, r.fullPaths);
}

TEST_F(IncludeSearch, WithoutAWorkingDirectoryOnlyAbsolutePathsAreUsed)
{
    testsupport::LogCapture capture("error");
    // Relative names would be taken from the reporter's own directory.
    tree.write("w/rel.c", "#include \"config.h\"\n");
    const Resolved r = resolve({path("other"), "../inc"}, {"rel.c", path("other/abs.c")}, "");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(Names{"abs.h"}, r.written);
    EXPECT_EQ(Names{path("other/abs.h")}, r.fullPaths);
    EXPECT_TRUE(capture.contains("The working directory of the compiler of 'rel.c' is unknown: only absolute paths "
                                 "are searched"));

    const Resolved relativeOnly = resolve({}, {"rel.c"}, "");
    EXPECT_FALSE(relativeOnly.ok);
    EXPECT_TRUE(relativeOnly.written.empty() && relativeOnly.fullPaths.empty());
}

TEST_F(IncludeSearch, UnitsThatGiveNothingAnswerAsTheyShould)
{
    testsupport::LogCapture capture("error");
    tree.write("w/plain.c", "int main() { return 0; }\n");

    const Resolved none = resolve({}, {}, path("w"));
    EXPECT_FALSE(none.ok);
    EXPECT_TRUE(capture.texts().empty()) << "no units is not an error";

    const Resolved missing = resolve({}, {"nowhere.c"}, path("w"));
    EXPECT_FALSE(missing.ok);
    // The log names the folder, a source and the true reason.
    EXPECT_TRUE(capture.contains("No include directive was read from the 1 sources of the compiler in '" + path("w") +
                                 "' ('nowhere.c'...): none is a file there, or under its include folders, that its "
                                 "user may read"))
        << ::testing::PrintToString(capture.texts());

    const Resolved plain = resolve({}, {"plain.c"}, path("w"));
    EXPECT_TRUE(plain.ok);
    EXPECT_TRUE(plain.written.empty() && plain.fullPaths.empty());
}

TEST_F(IncludeSearch, WhatIsNotARegularFileIsSkippedNotWaitedOn)
{
    testsupport::LogCapture capture("error");
    ASSERT_EQ(0, ::mkfifo(path("w/fifo.h").c_str(), 0644));
    tree.makeDirectory("w/dir.h");
    tree.write("w/odd.c", "#include \"fifo.h\"\n#include \"dir.h\"\n#include \"config.h\"\n");

    const Resolved r = resolve({}, {"odd.c"}, path("w"));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ((Names{"config.h", "dir.h", "fifo.h"}), r.written);
    EXPECT_EQ(Names{path("w/config.h")}, r.fullPaths);

    // Handed over directly, as when a header is swapped after it was checked.
    Names names;
    const ProcessCredentials self = ProcessCredentials::ofThisProcess();
    EXPECT_FALSE(IncludeResolver::extractIncludesFromSource({path("w/fifo.h"), path("w/dir.h")}, self, names));
    EXPECT_TRUE(names.empty());
    EXPECT_TRUE(IncludeResolver::extractIncludesFromSource({path("w/fifo.h"), path("w/odd.c")}, self, names))
        << "the readable file still counts";
    EXPECT_EQ((Names{"config.h", "dir.h", "fifo.h"}), names);
}

TEST_F(IncludeSearch, AHeaderWithBytesThatAreNotUtf8IsStillScanned)
{
    tree.write("w/latin1.c", std::string("// caf\xe9 \xff\n#include \"config.h\"\n#include <\xc3\xa9t\xc3\xa9.h>\n"));
    const Resolved r = resolve({}, {"latin1.c"}, path("w"));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ((Names{"config.h", "\xc3\xa9t\xc3\xa9.h"}), r.written) << "letters of any script make a name";
}

TEST_F(IncludeSearch, OneRunReadsEachHeaderOnce)
{
    IncludeScanCache cache;
    const Resolved first = resolve({"../inc"}, {"main.c"}, path("w"), &cache);
    ASSERT_TRUE(first.ok);
    // Changed behind the run's back: the second group of the run does not
    // read it again.
    tree.write("inc/b.h", "#include \"changed.h\"\n");
    const Resolved second = resolve({"../inc"}, {"main.c"}, path("w"), &cache);
    EXPECT_EQ(first.written, second.written);
    EXPECT_EQ(first.fullPaths, second.fullPaths);

    const Resolved fresh = resolve({"../inc"}, {"main.c"}, path("w"));
    EXPECT_EQ(1u, fresh.written.count("changed.h")) << "a new run reads it anew";
}

TEST_F(IncludeSearch, TheStageWritesBothListsIntoEveryCompilerGroup)
{
    KsLibImpl impl;
    Json::Value& groups = impl.workingJson()["GroupedMatchedToolsCollection"]["Compiler"];
    Json::Value group(Json::objectValue);
    group["name"] = "cc";
    group["curDir"] = path("w");
    group["envBlockID"] = kscoretest::blocksOf();
    group["IncludeDirectoriesCollection"] = kscoretest::texts({"../inc"});
    group["CompilationUnitsCollection"] = kscoretest::texts({"main.c"});
    groups.append(group);
    groups.append(7); // not a group at all
    group["curDir"] = "";
    group["OriginalIncludesCollection"] = kscoretest::texts({"stale.h"});
    groups.append(group);

    testsupport::LogCapture capture("error");
    EXPECT_EQ(0u, KsLibImplProbe::createPreprocessorIncludesCollection(impl));

    const Resolved expected = resolve({"../inc"}, {"main.c"}, path("w"));
    std::vector<std::string> written(expected.written.begin(), expected.written.end());
    std::vector<std::string> found(expected.fullPaths.begin(), expected.fullPaths.end());
    EXPECT_EQ(kscoretest::texts(written), groups[0]["OriginalIncludesCollection"]) << "ascending";
    EXPECT_EQ(kscoretest::texts(found), groups[0]["FullPathIncludesCollection"]);
    EXPECT_EQ(Json::Value(Json::arrayValue), groups[2]["OriginalIncludesCollection"]) << "replaced whole";
    EXPECT_EQ(Json::Value(Json::arrayValue), groups[2]["FullPathIncludesCollection"]);
    ASSERT_FALSE(capture.texts().empty());
    EXPECT_EQ(0u, capture.texts()[0].find("EXCEPTION: createPreprocessorIncludesCollection:  Failed to process group."));
}

// Headers are read with the rights of the processes that named them: one the
// build could not read itself changes nothing, a readable one still counts,
// and what one reader could read is not served to another from the run's cache.
TEST_F(IncludeSearch, AHeaderIsFoundOnlyWhereTheBuildsProcessesCouldReadIt)
{
    ASSERT_EQ(0, ::chmod(tree.path().c_str(), 0755));
    tree.write("w/probe.c", "#include \"open.h\"\n#include \"closed/secret.h\"\n#include \"private.h\"\n");
    tree.write("w/open.h", "#include \"nested.h\"\n");
    tree.write("w/nested.h", "");
    tree.write("w/closed/secret.h", "#include \"leaked.h\"\n");
    tree.write("w/private.h", "#include \"leaked2.h\"\n");
    for (const char* name : {"w", "w/closed"})
        ::chmod(path(name).c_str(), std::string(name) == "w" ? 0755 : 0700);
    for (const char* name : {"w/probe.c", "w/open.h", "w/nested.h", "w/closed/secret.h"})
        ::chmod(path(name).c_str(), 0644);
    ::chmod(path("w/private.h").c_str(), 0600);

    const ProcessCredentials self = ProcessCredentials::ofThisProcess();
    ProcessCredentials stranger = self;
    stranger.realUid = stranger.effectiveUid = self.effectiveUid + 1000;
    stranger.realGid = stranger.effectiveGid = self.effectiveGid + 1000;
    stranger.groups.clear();

    IncludeScanCache cache;
    const Resolved own = resolve({}, {"probe.c"}, path("w"), &cache, self);
    EXPECT_EQ((Names{path("w/closed/secret.h"), path("w/nested.h"), path("w/open.h"), path("w/private.h")}),
              own.fullPaths);
    const Resolved theirs = resolve({}, {"probe.c"}, path("w"), &cache, stranger);
    EXPECT_EQ((Names{path("w/nested.h"), path("w/open.h")}), theirs.fullPaths);
    EXPECT_EQ((Names{"closed/secret.h", "nested.h", "open.h", "private.h"}), theirs.written)
        << "nothing written only in what they could not read";
    EXPECT_FALSE(resolve({}, {"probe.c"}, path("w"), nullptr, ProcessCredentials()).ok)
        << "unknown ids read nothing";
}
