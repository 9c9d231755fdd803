/*
 * Tests KsLibImpl's working JSON document through KsLibImplProbe. Accessors called on a const
 * reference only read and leave the document untouched, while the non-const ones build the path
 * with null leaves. A non-object on the path is refused, and the contract checks' messages name
 * the missing node. The tests also cover the range of valid roles, section stripping, the
 * name-keyed extended collection and array-to-vector conversion. Each test owns a fresh KsLibImpl,
 * filled by parsing JSON text into workingJson where it needs content.
 */
#include "KsCoreTestSupport.h"
#include "KsLibImpl.h"
#include "KsLibImplProbe.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace tarvo::kestrin;
using kscoretest::memberNames;
using testsupport::KsLibImplProbe;

// Reads through a const reference must leave workingJson null; only the non-const path creates
// nodes, and a value assigned through a creating accessor is then seen by the reading one.
TEST(KsLibImplWorkingDocument, CreatingAccessorsAddNullLeavesReadingOnesAddNothing)
{
    KsLibImpl impl;
    const KsLibImpl& reader = impl;

    EXPECT_TRUE(KsLibImplProbe::getFinalCompilerToolsCollectionNode(reader).isNull());
    EXPECT_TRUE(KsLibImplProbe::getToolsDefinitionsCollection(reader).isNull());
    EXPECT_EQ(KsLibImplProbe::toolDefsBegin(reader), KsLibImplProbe::toolDefsEnd(reader));
    EXPECT_TRUE(impl.workingJson().isNull()) << "reading created something";

    // compilersDetected reads through the creating accessors.
    EXPECT_FALSE(impl.compilersDetected());
    // The path is made, but no value is put at its end: "Found Tools" gets exactly one member,
    // "Compiler", still null.
    const Json::Value& found = impl.workingJson()["Found Tools"];
    ASSERT_TRUE(found.isObject());
    EXPECT_EQ(std::vector<std::string>{"Compiler"}, memberNames(found));
    EXPECT_TRUE(found["Compiler"].isNull());

    // Assigning through the returned reference lands at "GroupedMatchedToolsCollection" /
    // "Continuous Integration", where the const accessor then finds the array.
    KsLibImplProbe::getCIToolsGroupsCollectionNode(impl) = Json::Value(Json::arrayValue);
    EXPECT_TRUE(impl.workingJson()["GroupedMatchedToolsCollection"]["Continuous Integration"].isArray());
    EXPECT_TRUE(KsLibImplProbe::getCIToolsGroupsCollectionNode(reader).isArray());
}

TEST(KsLibImplWorkingDocument, ANonObjectOnThePathIsRefusedWithoutACrash)
{
    KsLibImpl impl;
    // A string stands where an object must be. The reading accessor answers null, the creating one
    // throws std::logic_error, and neither overwrites the string.
    impl.workingJson()["MatchedToolsCollection"] = "not an object";
    const KsLibImpl& reader = impl;
    EXPECT_TRUE(KsLibImplProbe::getCompilersToolsCollectionNode(reader).isNull());
    EXPECT_THROW(KsLibImplProbe::getCompilersToolsCollectionNode(impl), std::logic_error);
    EXPECT_EQ("not an object", impl.workingJson()["MatchedToolsCollection"].asString());
}

TEST(KsLibImplWorkingDocument, ContractChecksNameWhatIsMissing)
{
    // Each case gives a document and the message each check must throw, or nullptr where the check
    // must pass.
    struct Case {
        const char* meaning;
        const char* document;
        const char* tddMessage;
        const char* configurationMessage;
    };
    // With a null document both checks fail at "TDD". Under an empty "CDD" they part ways: one
    // wants "tools", the other the "Configuration" node.
    const Case cases[] = {
        {"empty document", "null",
         "ensureTDDNodeExistsInWorkingJson() failed: working json does not contain TDD",
         "ensureConfigurationExistsInWorkingJson() failed: working json does not contain TDD"},
        {"CDD without members", R"({"CDD": {}})",
         "ensureTDDNodeExistsInWorkingJson() failed: working json does not contain tools definitions",
         "ensureConfigurationExistsInWorkingJson() failed: working json does not contain Configuration node"},
        {"complete", R"({"CDD": {"tools": [], "Configuration": {}}})", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.meaning);
        KsLibImpl impl;
        Json::Reader().parse(c.document, impl.workingJson());
        // Turns a check into its logic_error text, or "" when it returns; any other exception
        // escapes and fails the test.
        auto messageOf = [](auto check) -> std::string {
            try {
                check();
            } catch (const std::logic_error& e) {
                return e.what();
            }
            return "";
        };
        EXPECT_EQ(c.tddMessage ? c.tddMessage : "",
                  messageOf([&] { KsLibImplProbe::ensureTDDNodeExistsInWorkingJson(impl); }));
        EXPECT_EQ(c.configurationMessage ? c.configurationMessage : "",
                  messageOf([&] { KsLibImplProbe::ensureConfigurationExistsInWorkingJson(impl); }));
        // isConfigurationNodeExists must agree with the Configuration check, true just where no
        // message is expected.
        EXPECT_EQ(c.configurationMessage == nullptr, KsLibImplProbe::isConfigurationNodeExists(impl));
    }
}

TEST(KsLibImplWorkingDocument, OnlyTheSixRolesAreValid)
{
    // Tries 0 and 7 on each side of 1..6, cast straight from int into TDD::ToolRoles.
    for (int role = 0; role <= 7; ++role)
        EXPECT_EQ(role >= 1 && role <= 6, KsLibImplProbe::isValidRole(static_cast<TDD::ToolRoles>(role))) << role;
}

TEST(KsLibImplWorkingDocument, StrippingRemovesNamedSectionsAndIgnoresAbsentOnes)
{
    // Captured at trace level: stripping must log nothing, not even for a section name the
    // document lacks.
    testsupport::LogCapture capture("trace");
    KsLibImpl impl;
    Json::Reader().parse(R"({"CDD": 1, "GrabbedProcessesCollection": [], "MatchedProcessesCollection": [],
                            "UnmatchedProcessesCollection": [], "MatchedToolsCollection": {}})",
                         impl.workingJson());
    // An unknown name is a no-op; the four helpers each remove their own section, so only "CDD" is
    // left.
    KsLibImplProbe::stripWorkingJsonSection(impl, "Unknown Section");
    KsLibImplProbe::stripGrabbedProcessesSection(impl);
    KsLibImplProbe::stripMatchedProcessesSection(impl);
    KsLibImplProbe::stripUnmtchedProcessesSection(impl);
    KsLibImplProbe::stripMatchedToolsSection(impl);
    EXPECT_EQ(std::vector<std::string>{"CDD"}, memberNames(impl.workingJson()));
    EXPECT_TRUE(capture.texts().empty());

    // Stripping a null document must not turn it into an object.
    KsLibImpl empty;
    KsLibImplProbe::stripWorkingJsonSection(empty, "CDD");
    EXPECT_TRUE(empty.workingJson().isNull());
}

TEST(KsLibImplWorkingDocument, ExtendedCollectionCopiesEachDefinitionUnderItsName)
{
    KsLibImpl impl;
    // "A" is defined twice with different "v", and a stale "CDDExt" is already present.
    Json::Reader().parse(R"({"CDD": {"tools": [{"name": "A", "toolRole": "BAS", "v": 1},
                                              {"name": "B", "toolRole": "CI"},
                                              {"name": "A", "toolRole": "BAS", "v": 2}]},
                            "CDDExt": {"stale": true}})",
                         impl.workingJson());
    // The rebuild replaces "CDDExt" whole: "stale" goes, "A" keeps the later v of 2, and "B"
    // equals its definition.
    KsLibImplProbe::createTDDExtendedCollection(impl);
    const Json::Value& extended = impl.workingJson()["CDDExt"];
    EXPECT_EQ((std::vector<std::string>{"A", "B"}), memberNames(extended));
    EXPECT_EQ(2, extended["A"]["v"].asInt()) << "a later definition of one name replaces the earlier";
    EXPECT_EQ(impl.workingJson()["CDD"]["tools"][1], extended["B"]);

    // With no tools, "CDDExt" is still set to an object, just an empty one.
    impl.workingJson()["CDD"]["tools"] = Json::Value(Json::arrayValue);
    KsLibImplProbe::createTDDExtendedCollection(impl);
    EXPECT_TRUE(impl.workingJson()["CDDExt"].isObject());
    EXPECT_TRUE(impl.workingJson()["CDDExt"].empty());
}

TEST(KsLibImplWorkingDocument, PlainVectorTakesTheTextOfArraysOnly)
{
    // Only an array yields strings; a lone string or a null gives an empty vector.
    Json::Value array(Json::arrayValue);
    array.append("-O2");
    array.append("-g");
    EXPECT_EQ((std::vector<std::string>{"-O2", "-g"}), KsLibImplProbe::jsonArrayToPlainVector(array));
    EXPECT_TRUE(KsLibImplProbe::jsonArrayToPlainVector(Json::Value("-O2")).empty());
    EXPECT_TRUE(KsLibImplProbe::jsonArrayToPlainVector(Json::Value()).empty());
}
