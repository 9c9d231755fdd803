/*
 * Tests the four library discoverers and the factory that makes them. Each test writes headers
 * into a FixtureTree and calls discoverLibrary with this process's own credentials. Most
 * discoverers get full paths, while STL is judged by include names. The checks read back the
 * returned code and the single LibraryDiscoveringResult, with confidence as a truncated percent.
 * Boost and Gtest look for text marks within a header's first lines and for folder names. STL
 * compares names with a fixed table, and Eigen looks at its folder, its module headers and a
 * signature file.
 */
#include "FixtureTree.h"
#include "discovery/LibDiscoverersFactory.h"
#include "discovery/LibraryDiscoveryPlugin_Boost.h"
#include "discovery/LibraryDiscoveryPlugin_Eigen.h"
#include "discovery/LibraryDiscoveryPlugin_Gtest.h"
#include "discovery/LibraryDiscoveryPlugin_STL.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace tarvo::kestrin;
using Strings = std::vector<std::string>;
using Results = std::vector<LibraryDiscoveringResult>;

namespace {

// Discoverers answer the success code when they judge the library present.
const tarvo::error::ErrorCode kFound = core::error::kSuccess;
// The fixture trees are ours: the headers are read with our own rights.
const ProcessCredentials ours = ProcessCredentials::ofThisProcess();
const tarvo::error::ErrorCode kNotFound = core::error::kNotFound;

// n lines of filler, then the given line: the line is the (n+1)th.
std::string atLine(unsigned n, const std::string& line)
{
    // atLine(14, licence) gives fourteen "//" lines, so the licence is the 15th line.
    std::string text;
    for (unsigned i = 0; i < n; ++i)
        text += "//\n";
    return text + line + "\n";
}

// usagePercent is compared with confidence * 100 cast to int, so it truncates toward zero.
struct Expected {
    tarvo::error::ErrorCode code;
    int usagePercent;
    std::string usageComment;
};

struct PathCase {
    const char* meaning;
    Strings includes; // relative to the fixture tree; "/..." stays as written
    Expected expected;
};

class LibraryDiscoverers : public ::testing::Test {
protected:
    // A path that starts with '/' is passed on as written; any other is resolved inside the
    // fixture tree.
    Strings inTree(const Strings& relatives) const
    {
        Strings paths;
        for (const std::string& relative : relatives)
            paths.push_back(relative[0] == '/' ? relative : _tree.path(relative));
        return paths;
    }

    // Runs the discoverer over each case's full paths and checks its one result.
    void expectCases(const LibraryDiscoveryPlugin& discoverer, const std::string& library,
                     const std::vector<PathCase>& cases) const
    {
        for (const PathCase& c : cases) {
            SCOPED_TRACE(c.meaning);
            Results results;
            // Include names are left empty, so only the full paths can count.
            EXPECT_EQ(c.expected.code, discoverer.discoverLibrary({}, inTree(c.includes), ours, results));
            ASSERT_EQ(1u, results.size());
            EXPECT_EQ(library, results[0]._library);
            EXPECT_EQ(c.expected.usagePercent, static_cast<int>(results[0]._usageConfidence * 100));
            EXPECT_EQ(c.expected.usageComment, results[0]._usageComment);
            // These path-based discoverers never set a version, so the version stays "" with
            // confidence 0.
            EXPECT_EQ("", results[0]._version);
            EXPECT_EQ(0.0, results[0]._versionConfidence);
        }
    }

    testsupport::FixtureTree _tree;
};

TEST_F(LibraryDiscoverers, FactoryMakesTheFourInTheirOrder)
{
    // The factory is empty until createDiscoverers. Each call appends another four, so two calls
    // give eight.
    LibDiscoverersFactory factory;
    EXPECT_TRUE(factory.discoverers().empty());
    factory.createDiscoverers();
    Strings names;
    for (const auto& discoverer : factory.discoverers())
        names.push_back(discoverer->name());
    EXPECT_EQ((Strings{"Boost library discoverer", "STL library discoverer", "GTest library discoverer",
                       "Eigen Library Discoverer"}),
              names);
    factory.createDiscoverers();
    EXPECT_EQ(8u, factory.discoverers().size());

    // With nothing included, three leave a record of no confidence, Eigen none.
    std::size_t records = 0;
    // Of the eight, the Boost, STL and GTest instances each leave one record with nothing to see,
    // so the total is 6.
    for (const auto& discoverer : factory.discoverers()) {
        Results results;
        EXPECT_EQ(kNotFound, discoverer->discoverLibrary({}, {}, ours, results)) << discoverer->name();
        records += results.size();
    }
    EXPECT_EQ(6u, records);
}

TEST_F(LibraryDiscoverers, ResultContractIsGuarded)
{
    // Derives only so the protected checks can be reached; its discoverLibrary is never called.
    struct Probe : LibraryDiscoveryPlugin {
        Probe() : LibraryDiscoveryPlugin("probe") {}
        tarvo::error::ErrorCode discoverLibrary(const Strings&, const Strings&, const ProcessCredentials&,
                                                Results&) const override
        {
            return kFound;
        }
        using LibraryDiscoveryPlugin::checkedComment;
        using LibraryDiscoveryPlugin::checkedConfidence;
    };
    // 150 characters is the longest comment allowed, and 151 throws. Confidence must lie in 0..1
    // inclusive.
    EXPECT_EQ(std::string(150, 'c'), Probe::checkedComment(std::string(150, 'c')));
    EXPECT_EQ(0.0, Probe::checkedConfidence(0.0));
    EXPECT_EQ(1.0, Probe::checkedConfidence(1.0));
    try {
        Probe::checkedComment(std::string(151, 'c'));
        ADD_FAILURE() << "a long comment passed";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ("comment text size is too big", e.what());
    }
    for (double confidence : {-0.01, 1.01}) {
        try {
            Probe::checkedConfidence(confidence);
            ADD_FAILURE() << confidence << " passed";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ("confidence level is out of range", e.what());
        }
    }
}

TEST_F(LibraryDiscoverers, BoostByLicenceInTheHeadAndBoostFolders)
{
    // The licence is found in lower case too, but not with two blanks. Only the first 15 lines of
    // .hpp files are read: upper-case .HPP, .h and .hpp~ are skipped.
    const std::string licence = "//  Boost Software License, Version 1.0.";
    _tree.write("opt/include/boost/config.hpp", licence + "\n");
    _tree.write("opt/include/boost/any.hpp", atLine(14, licence)); // the 15th line: read
    _tree.write("opt/include/boost/late.hpp", atLine(15, licence)); // the 16th: not read
    _tree.write("src/third/any.hpp", "// boost software license\n");
    _tree.write("src/third/spaced.hpp", "// Boost  Software License\n");
    _tree.write("x/myboost/y.hpp", licence + "\n");
    for (const char* other : {"opt/include/boost/upper.HPP", "opt/include/boost/c.h", "opt/include/boost/b.hpp~"})
        _tree.write(other, licence + "\n");

    // The licence alone outside a boost folder gives 30. One header under a boost folder gives 70,
    // and two of three also give 70 with "some". The same header listed twice gives 90.
    const std::string found = "references to Boost Software License;";
    const std::string all = found + "boost directory in path (all); ";
    const std::string some = found + "boost directory in path (some); ";
    expectCases(LibraryDiscoveryPlugin_Boost(), "Boost",
                {
                    {"nothing included", {}, {kNotFound, 0, ""}},
                    {"only other extensions", {"opt/include/boost/upper.HPP", "opt/include/boost/c.h",
                                               "opt/include/boost/b.hpp~"}, {kNotFound, 0, ""}},
                    {"one under boost", {"opt/include/boost/config.hpp"}, {kFound, 70, all}},
                    {"licence on the last line read", {"opt/include/boost/any.hpp"}, {kFound, 70, all}},
                    {"licence after the lines read", {"opt/include/boost/late.hpp"}, {kNotFound, 0, ""}},
                    {"one outside boost, lower case", {"src/third/any.hpp"}, {kFound, 30, found}},
                    {"two blanks are no licence", {"src/third/spaced.hpp"}, {kNotFound, 0, ""}},
                    {"two of three under boost",
                     {"opt/include/boost/config.hpp", "opt/include/boost/any.hpp", "src/third/any.hpp"},
                     {kFound, 70, some}},
                    {"one header included twice", {"opt/include/boost/config.hpp", "opt/include/boost/config.hpp"},
                     {kFound, 90, all}},
                    {"the folder pattern is not anchored", {"x/myboost/y.hpp"}, {kFound, 70, all}},
                    {"an unreadable header", {"opt/include/boost/missing.hpp"}, {kNotFound, 0, ""}},
                });
}

TEST_F(LibraryDiscoverers, GtestByCopyrightGuardAndMainHeader)
{
    const std::string copyright = "// Copyright 2005, Google Inc.";
    const std::string guard = "#define GTEST_INCLUDE_GTEST_GTEST_H_";
    _tree.write("inc/gtest/gtest.h", copyright + "\n" + atLine(10, guard));
    _tree.write("inc/gtest/edge.h", copyright + "\n" + atLine(73, guard)); // the guard is the 75th line
    _tree.write("inc/gtest/late.h", copyright + "\n" + atLine(74, guard)); // the 76th
    _tree.write("src/gtest/mock.hpp", "// nothing\n");
    _tree.write("src/gtest/gtest.hxx", copyright + "\n");
    // "GTest" does not match the gtest folder, so the folder name is compared case-sensitively.
    _tree.write("inc/GTest/gtest.h", copyright + "\n" + guard + "\n");

    const std::string marks = "Google copyright notes; gtest header guards; ";
    expectCases(LibraryDiscoveryPlugin_Gtest(), "Gtest",
                {
                    {"nothing under a gtest folder", {"inc/GTest/gtest.h"}, {kNotFound, 0, ""}},
                    {"main header with both marks", {"inc/gtest/gtest.h"}, {kFound, 90, marks + "gtest.h file found; "}},
                    {"guard on the last line read", {"inc/gtest/edge.h"}, {kFound, 65, marks}},
                    {"guard after the lines read", {"inc/gtest/late.h"}, {kFound, 25, "Google copyright notes; "}},
                    {"unreadable candidates", {"inc/gtest/missing.h", "inc/gtest/gone.h"}, {kFound, 0, ""}},
                    {"an unreadable and a complete main header", {"inc/gtest/missing.h", "inc/gtest/gtest.h"},
                     {kFound, 75, marks + "gtest.h file found; "}},
                    {".hpp is a candidate and gtest.hxx the main header", {"src/gtest/mock.hpp", "src/gtest/gtest.hxx"},
                     {kFound, 50, "Google copyright notes; gtest.h file found; "}},
                });
}

TEST_F(LibraryDiscoverers, GtestOfThisHostSpellsItsGuardDifferently)
{
    // The host's header scores 50 with no guard note: its guard is not the spelling written above.
    const std::string header = "/usr/include/gtest/gtest.h";
    if (!Poco::File(header).exists())
        GTEST_SKIP() << "no googletest headers on this host";
    expectCases(LibraryDiscoveryPlugin_Gtest(), "Gtest",
                {{"the host's main header", {header}, {kFound, 50, "Google copyright notes; gtest.h file found; "}}});
}

TEST_F(LibraryDiscoverers, StlRevisionFromTheHeadersIncluded)
{
    struct Case {
        const char* meaning;
        Strings includes;
        tarvo::error::ErrorCode code;
        std::string version;
    };
    // Names match the table only exactly; any C++11 header gives "C++11" in either order.
    // Confidences are 0.85 and 0.25 when found, 0 otherwise, and both comments are set even then.
    const std::vector<Case> cases = {
        {"containers of 1998", {"vector", "algorithm", "stdio.h"}, kFound, "C++98/C++03"},
        {"a C++11 header first", {"unordered_map", "vector"}, kFound, "C++11"},
        {"a C++11 header last", {"vector", "unordered_map"}, kFound, "C++11"},
        {"names with paths or suffixes", {"tr1/unordered_map", "vector.h", "bits/stl_vector.h", "Vector"}, kNotFound, ""},
        {"nothing included", {}, kNotFound, ""},
    };
    const LibraryDiscoveryPlugin_STL discoverer;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.meaning);
        Results results;
        // The full paths are not looked at.
        EXPECT_EQ(c.code, discoverer.discoverLibrary(c.includes, {"/usr/include/c++/12/vector"}, ours, results));
        ASSERT_EQ(1u, results.size());
        const LibraryDiscoveringResult& result = results[0];
        EXPECT_EQ("STL", result._library);
        EXPECT_EQ(c.version, result._version);
        EXPECT_EQ(c.code == kFound ? 0.85 : 0.0, result._usageConfidence);
        EXPECT_EQ(c.code == kFound ? 0.25 : 0.0, result._versionConfidence);
        EXPECT_EQ("Compared with list of known STL headers", result._usageComment);
        EXPECT_EQ("Assumption made by header names", result._versionComment);
    }

    // The known-header table holds 20 entries.
    std::map<std::string, StlInfo> table;
    LibraryDiscoveryPlugin_STL::createSTLmap(table);
    EXPECT_EQ(20u, table.size());
}

TEST_F(LibraryDiscoverers, EigenByItsFolderModuleHeadersAndSignature)
{
    // "signed" has module headers, a non-module header, a deeper header and the signature file
    // beside the Eigen folder. "plain" lacks the signature, "lower" has a lower-case folder, and
    // "inside" keeps the signature inside the folder.
    for (const char* header : {"Core", "Dense", "Geometry", "LU", "MyMatrix.h", "src/Core/Matrix.h"})
        _tree.write(std::string("signed/Eigen/") + header);
    _tree.write("signed/signature_of_eigen3_matrix_library");
    _tree.write("plain/Eigen/Core");
    _tree.write("plain/Eigen/Dense");
    _tree.write("lower/eigen/Core");
    _tree.write("inside/Eigen/Eigen");
    _tree.write("inside/Eigen/signature_of_eigen3_matrix_library");

    struct Case {
        const char* meaning;
        Strings includes;
        tarvo::error::ErrorCode code;
        int usagePercent;
        std::string usageComment;
        std::string version;
    };
    const std::string root = "Found Eigen headers root \"Eigen/XXX\"";
    const std::string like = "Found EigenV3 like headers";
    const std::string many = "Found more than three EigenV3 like headers";
    const auto in = [this](const std::string& relative) { return _tree.path(relative); };
    // Two or three module headers give 50, four give 75 with "more than three", and a non-module
    // header in the folder gives 25. A deeper header or a lower-case folder is not found. A
    // relative include still counts, but it gets no version.
    const std::vector<Case> cases = {
        {"two module headers with the signature", {in("signed/Eigen/Core"), in("signed/Eigen/Dense")}, kFound, 50,
         like, "v3"},
        {"two module headers without it", {in("plain/Eigen/Core"), in("plain/Eigen/Dense")}, kFound, 50, like, ""},
        {"three module headers", {in("signed/Eigen/Core"), in("signed/Eigen/Dense"), in("signed/Eigen/LU")}, kFound,
         50, like, "v3"},
        {"four module headers",
         {in("signed/Eigen/Core"), in("signed/Eigen/Dense"), in("signed/Eigen/Geometry"), in("signed/Eigen/LU")},
         kFound, 75, many, "v3"},
        {"a header of the folder that is no module", {in("signed/Eigen/MyMatrix.h")}, kFound, 25, root, ""},
        {"a header deeper than the folder", {in("signed/Eigen/src/Core/Matrix.h")}, kNotFound, 0, "", ""},
        {"a folder in lower case", {in("lower/eigen/Core")}, kNotFound, 0, "", ""},
        {"the module header Eigen looks inside its folder", {in("inside/Eigen/Eigen")}, kFound, 50, like, "v3"},
        {"a relative include never reaches a folder to look in", {"Eigen/Core"}, kFound, 50, like, ""},
    };
    const LibraryDiscoveryPlugin_Eigen discoverer;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.meaning);
        Results results;
        EXPECT_EQ(c.code, discoverer.discoverLibrary({}, c.includes, ours, results));
        // When Eigen finds nothing it leaves no record at all, unlike the other three.
        if (c.code == kNotFound) {
            EXPECT_TRUE(results.empty());
            continue;
        }
        ASSERT_EQ(1u, results.size());
        const LibraryDiscoveringResult& result = results[0];
        EXPECT_EQ("Eigen (C++ template library for linear algebra)", result._library);
        EXPECT_EQ(c.usagePercent, static_cast<int>(result._usageConfidence * 100));
        EXPECT_EQ(c.usageComment, result._usageComment);
        EXPECT_EQ(c.version, result._version);
        // A "v3" version always comes with 0.7 confidence and its signature comment; otherwise
        // both stay empty.
        EXPECT_EQ(c.version.empty() ? 0.0 : 0.7, result._versionConfidence);
        EXPECT_EQ(c.version.empty() ? "" : "Found v3 signature file name", result._versionComment);
    }
}

} // namespace
