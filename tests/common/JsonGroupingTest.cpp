/*
 * Exercises JsonGroupBuilder::groupCollectionBy and removeDuplicatesFromJsonArray on JsonCpp
 * values parsed from text fixtures. Items are ordered by their key members, and each run of equal
 * keys becomes one output object. In that object the keys stay scalars, every other member becomes
 * an array, and renames pool several members under one name. When the last argument is true, a
 * duplicate pass also trims the arrays in the output, including arrays in groups that were already
 * there. The tests also pin empty, scalar, null and mismatched input, the exception type and
 * message for each contract breach, and that a failed call leaves out as it was.
 */
#include "JsonGrouping.h"

#include <json/json.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>

using tarvo::kestrin::JsonGroupBuilder;
using tarvo::kestrin::removeDuplicatesFromJsonArray;

namespace {

using Renames = std::map<std::string, std::string>;
using Keys = std::vector<std::string>;

// Uses JsonCpp's default reader settings. A malformed fixture throws runtime_error with the
// reader's messages, so the test fails loudly instead of grouping a null value.
Json::Value json(const std::string& text)
{
    Json::CharReaderBuilder builder;
    Json::Value value;
    std::string errors;
    std::istringstream stream(text);
    if (!Json::parseFromStream(builder, stream, &value, &errors))
        throw std::runtime_error("bad fixture: " + errors);
    return value;
}

// Both messages arrive as std::logic_error. The first is thrown when an item is not an object, and
// also for a lone string item. The second is thrown when items with three and four members meet.
const char* const kNotObject = "GroupCollectionByImpl::SortingOperator: Invalid object passed (not an array type)";
const char* const kSizeDifferent = "GroupCollectionByImpl::SortingOperator: Invalid object passed (size different)";

// Returns what() of the Exception that action throws, or "nothing thrown" if it throws nothing, so
// comparing messages also fails when no exception occurs. Other exception types propagate.
template <typename Exception>
std::string thrownText(const std::function<void()>& action)
{
    try {
        action();
    } catch (const Exception& exception) {
        return exception.what();
    }
    return "nothing thrown";
}

// The groups are keyed by exeName and curDir. "CC" sorts before "cc" because capitals compare
// lower, so the /w/lib item is group 0. The two cc items share both keys and merge. Both
// command-line members rename to CmdLinesCollection, and within an item cmdLine comes before
// cmdLineExpanded by name. The final true turns envBlockID [3, 3] into [3].
TEST(JsonGrouping, WorkedExampleGroupsCompilerProcesses)
{
    const Json::Value collection = json(R"([
        {"exeName": "cc", "curDir": "/w/src", "cmdLine": "cc -c a.c", "cmdLineExpanded": "cc -c a.c", "envBlockID": 3},
        {"exeName": "CC", "curDir": "/w/lib", "cmdLine": "CC @opts", "cmdLineExpanded": "CC -O2 -c x.cc", "envBlockID": 4},
        {"exeName": "cc", "curDir": "/w/src", "cmdLine": "cc -c b.c", "cmdLineExpanded": "cc -c b.c", "envBlockID": 3}
    ])");
    const Renames renames = {{"cmdLine", "CmdLinesCollection"}, {"cmdLineExpanded", "CmdLinesCollection"}};
    Json::Value out(Json::arrayValue);
    ASSERT_TRUE(JsonGroupBuilder::groupCollectionBy(collection, {"exeName", "curDir"}, out, renames, true));

    ASSERT_EQ(2u, out.size());
    EXPECT_EQ(json(R"({"exeName": "CC", "curDir": "/w/lib",
                      "CmdLinesCollection": ["CC @opts", "CC -O2 -c x.cc"], "envBlockID": [4]})"),
              out[0]);
    // The sort is not stable: the two items of the second run may come in either order.
    const Json::Value second = out[1];
    EXPECT_EQ("cc", second["exeName"].asString());
    EXPECT_EQ("/w/src", second["curDir"].asString());
    EXPECT_EQ(json("[3]"), second["envBlockID"]);
    EXPECT_TRUE(second["CmdLinesCollection"] == json(R"(["cc -c a.c", "cc -c b.c"])") ||
                second["CmdLinesCollection"] == json(R"(["cc -c b.c", "cc -c a.c"])"))
        << second;
    // The four members are the two keys, the pooled collection and envBlockID. The renamed source
    // names do not appear in the group.
    EXPECT_EQ(4u, second.size());
}

TEST(JsonGrouping, EmptyInputsAndEmptyKeys)
{
    const Json::Value before = json(R"([{"l": [1, 1]}])");
    for (const char* empty : {"null", "[]", "{}"}) {
        Json::Value out = before;
        // null, [] and {} all count as empty: the call returns true and out keeps even its
        // duplicate [1, 1]. An empty key list with a real item instead returns false, and out is
        // again unchanged.
        EXPECT_TRUE(JsonGroupBuilder::groupCollectionBy(json(empty), {}, out, {}, true)) << empty;
        EXPECT_EQ(before, out) << empty;
    }
    Json::Value out = before;
    EXPECT_FALSE(JsonGroupBuilder::groupCollectionBy(json(R"([{"a": 1}])"), {}, out, {}, true));
    EXPECT_EQ(before, out);

    // Not empty, yet no items: only the duplicate pass over earlier groups runs.
    for (const char* scalar : {"\"s\"", "3", "true"}) {
        Json::Value scalarOut = before;
        EXPECT_TRUE(JsonGroupBuilder::groupCollectionBy(json(scalar), {"a"}, scalarOut, {}, true)) << scalar;
        EXPECT_EQ(json(R"([{"l": [1]}])"), scalarOut) << scalar;
        // No group made: a null output stays null.
        Json::Value nullOut;
        EXPECT_TRUE(JsonGroupBuilder::groupCollectionBy(json(scalar), {"a"}, nullOut, {}, true)) << scalar;
        EXPECT_TRUE(nullOut.isNull()) << scalar;
    }
}

// A lone item still becomes a group, with its key kept as a scalar and every other member wrapped
// in a one-element array.
TEST(JsonGrouping, SingleItems)
{
    Json::Value out;
    ASSERT_TRUE(JsonGroupBuilder::groupCollectionBy(json(R"([{"k": "x", "v": 1}])"), {"k"}, out, {}, false));
    EXPECT_EQ(json(R"([{"k": "x", "v": [1]}])"), out);

    Json::Value fromNull;
    // A null item reads as an object with no members, so each requested key comes out null.
    ASSERT_TRUE(JsonGroupBuilder::groupCollectionBy(json("[null]"), {"a", "b"}, fromNull, {}, false));
    EXPECT_EQ(json(R"([{"a": null, "b": null}])"), fromNull);

    Json::Value fromText;
    EXPECT_EQ(kNotObject, thrownText<std::logic_error>([&] {
                  JsonGroupBuilder::groupCollectionBy(json(R"(["x"])"), {"a"}, fromText, {}, false);
              }));
    EXPECT_TRUE(fromText.isNull());
}

// In every case out still holds [2, 2] after the throw, so neither a new group nor the duplicate
// pass reached it.
TEST(JsonGrouping, ContractViolationsThrowAndLeaveOutUntouched)
{
    struct Case {
        const char* meaning;
        const char* collection;
        const char* message;
    };
    const Case cases[] = {
        {"null among objects", R"([{"a": 1}, null])", kNotObject},
        {"number among objects", R"([5, {"a": 1}])", kNotObject},
        {"three and four members", R"([{"a": 1, "b": 2, "c": 3}, {"a": 1, "b": 2, "c": 3, "d": 4}])", kSizeDifferent},
    };
    for (const auto& c : cases) {
        Json::Value out = json(R"([{"earlier": [2, 2]}])");
        EXPECT_EQ(c.message, thrownText<std::logic_error>([&] {
                      JsonGroupBuilder::groupCollectionBy(json(c.collection), {"a"}, out, {}, true);
                  })) << c.meaning;
        EXPECT_EQ(json(R"([{"earlier": [2, 2]}])"), out) << c.meaning;
    }

    // Equal member counts with different names are accepted. Both items share a == 1 and merge,
    // and the union of their other members becomes one-element arrays.
    Json::Value out;
    EXPECT_TRUE(JsonGroupBuilder::groupCollectionBy(json(R"([{"a": 1, "b": 2, "c": 3}, {"a": 1, "x": 2, "y": 3}])"),
                                                    {"a"}, out, {}, false));
    EXPECT_EQ(json(R"([{"a": 1, "b": [2], "c": [3], "x": [2], "y": [3]}])"), out);
}

// The UInt 4000000000 lies above the Int range, and the call is expected to throw Json::Exception
// with the duplicate pass on. out must still hold the untrimmed [2, 2] afterwards.
TEST(JsonGrouping, FailingDuplicatePassLeavesOutUntouched)
{
    Json::Value collection(Json::arrayValue);
    Json::Value item;
    item["k"] = "x";
    item["big"] = Json::Value(Json::UInt(4000000000u));
    collection.append(item);
    Json::Value out = json(R"([{"earlier": [2, 2]}])");
    EXPECT_THROW(JsonGroupBuilder::groupCollectionBy(collection, {"k"}, out, {}, true), Json::Exception);
    EXPECT_EQ(json(R"([{"earlier": [2, 2]}])"), out);
}

// Type is compared before value: integer 1 sorts before string "1", and signed Int sorts before
// UInt whatever the numbers. Strings compare bytewise, so "A" < "B" < "a". A missing key reads as
// null and merges with an explicit null, ahead of everything else. A key that no item carries is
// added as null to every group.
TEST(JsonGrouping, KeyValuesOrderByJsonTypeThenValue)
{
    struct Case {
        const char* meaning;
        Json::Value collection;
        Keys keys;
        Json::Value expected;
    };
    Json::Value unsignedThenSigned(Json::arrayValue);
    // append returns a reference to the new element, so each line appends an object and sets its
    // k: UInt 1 first, then Int 2.
    unsignedThenSigned.append(Json::Value(Json::objectValue))["k"] = Json::Value(Json::UInt(1));
    unsignedThenSigned.append(Json::Value(Json::objectValue))["k"] = Json::Value(Json::Int(2));
    Json::Value signedFirst(Json::arrayValue);
    // The expected order puts Int 2 before UInt 1 although 2 is the larger value.
    signedFirst.append(unsignedThenSigned[1]);
    signedFirst.append(unsignedThenSigned[0]);
    const Case cases[] = {
        {"integer before string", json(R"([{"k": "1", "v": "s"}, {"k": 1, "v": "i"}])"), {"k"},
         json(R"([{"k": 1, "v": ["i"]}, {"k": "1", "v": ["s"]}])")},
        {"capital letter first", json(R"([{"k": "a"}, {"k": "B"}, {"k": "A"}])"), {"k"},
         json(R"([{"k": "A"}, {"k": "B"}, {"k": "a"}])")},
        {"missing key equals null and comes first",
         json(R"([{"k": "x", "v": 1}, {"v": 2, "w": 0}, {"k": null, "v": 2}])"), {"k"},
         json(R"([{"k": null, "v": [2, 2], "w": [0]}, {"k": "x", "v": [1]}])")},
        {"key nobody carries", json(R"([{"k": 2, "v": 2}, {"k": 1, "v": 1}])"), {"none", "k"},
         json(R"([{"k": 1, "none": null, "v": [1]}, {"k": 2, "none": null, "v": [2]}])")},
        {"signed before unsigned", unsignedThenSigned, {"k"}, signedFirst},
        {"pairwise different keys", json(R"([{"k": 1, "o": {"a": 1}}, {"k": 2, "o": [1]}])"), {"k"},
         json(R"([{"k": 1, "o": [{"a": 1}]}, {"k": 2, "o": [[1]]}])")},
    };
    for (const auto& c : cases) {
        Json::Value out;
        // The duplicate pass is off, so the merged null group keeps v as [2, 2].
        ASSERT_TRUE(JsonGroupBuilder::groupCollectionBy(c.collection, c.keys, out, {}, false)) << c.meaning;
        EXPECT_EQ(c.expected, out) << c.meaning;
    }
}

TEST(JsonGrouping, CollectsNonKeyMembersPerRun)
{
    // Objects count as lists of their member values, in name order.
    const Json::Value collection = json(R"({
        "p1": {"k": "a", "raw": "r1", "exp": "e1", "only": 1},
        "p2": {"k": "b", "raw": "r2", "exp": "e2", "x": 9},
        "p3": {"k": "a", "raw": "r3", "exp": "e3", "y": true}
    })");
    Json::Value out;
    // p1 and p3 share k "a" and merge. raw and exp both rename to lines, so the a group collects
    // four strings. Members only one item has still get a one-element array, and x stays in the b
    // group only.
    ASSERT_TRUE(JsonGroupBuilder::groupCollectionBy(collection, {"k"}, out, {{"raw", "lines"}, {"exp", "lines"}}, false));
    ASSERT_EQ(2u, out.size());
    const Json::Value& a = out[0];
    EXPECT_EQ("a", a["k"].asString());
    EXPECT_EQ(4u, a["lines"].size()); // exp before raw within an item
    EXPECT_EQ(1u, a["only"].size());
    EXPECT_EQ(1u, a["y"].size());
    EXPECT_FALSE(a.isMember("x"));
    EXPECT_EQ(json(R"({"k": "b", "lines": ["e2", "r2"], "x": [9]})"), out[1]);
}

TEST(JsonGrouping, AGroupGathersItsRecordsInCollectionOrder)
{
    // Enough records that the sort cannot fall back on insertion sort, in
    // keys that come out of order.
    Json::Value collection(Json::arrayValue);
    // (i * 7) % 3 cycles 0, 1, 2, 0, ..., so each key gets exactly 100 records. n must then rise
    // within each group, which means equal keys keep collection order.
    for (int i = 0; i < 300; ++i) {
        Json::Value record;
        record["k"] = (i * 7) % 3;
        record["n"] = i;
        collection.append(record);
    }
    Json::Value out;
    ASSERT_TRUE(JsonGroupBuilder::groupCollectionBy(collection, {"k"}, out, {}, false));
    ASSERT_EQ(3u, out.size());
    for (const Json::Value& group : out) {
        ASSERT_EQ(100u, group["n"].size());
        for (Json::ArrayIndex i = 1; i < group["n"].size(); ++i)
            EXPECT_LT(group["n"][i - 1].asInt(), group["n"][i].asInt()) << "group " << group["k"];
    }
    EXPECT_EQ(0, out[0]["k"].asInt());
    EXPECT_EQ(2, out[2]["k"].asInt());
}

TEST(JsonGrouping, DuplicatePassKeepsFirstStringsAndIntegersOnly)
{
    const Json::Value collection = json(R"([
        {"k": [1, 1, "1"], "n": null, "v": true, "w": "7"},
        {"k": [1, 1, "1"], "n": null, "v": 1, "w": 7},
        {"k": [1, 1, "1"], "n": null, "v": [1], "w": 1.5},
        {"k": [1, 1, "1"], "n": null, "v": {"o": 1}, "w": "7"}
    ])");
    Json::Value out = json(R"([{"earlier": ["a", "a", null]}, 5])");
    // Each array keeps the first string or integer of each value, while true and false are kept
    // too. v [true, 1, [1], {"o": 1}] keeps only true, because 1 matches true and arrays and
    // objects go. w keeps "7" and 7 but drops 1.5 and the second "7". The key k [1, 1, "1"] is
    // trimmed to [1, "1"]. In out, the earlier ["a", "a", null] becomes ["a"], and the non-object
    // 5 stays.
    ASSERT_TRUE(JsonGroupBuilder::groupCollectionBy(collection, {"k", "n"}, out, {}, true));
    EXPECT_EQ(json(R"([{"earlier": ["a"]}, 5, {"k": [1, "1"], "n": null, "v": [true], "w": ["7", 7]}])"), out);
}

// out must be an array or null: an object out throws invalid_argument and is left unchanged.
// Renaming b onto the key name a also throws, and other stays null.
TEST(JsonGrouping, RefusesOutOfContractArguments)
{
    Json::Value out = json(R"({"not": "array"})");
    EXPECT_THROW(JsonGroupBuilder::groupCollectionBy(json(R"([{"a": 1}])"), {"a"}, out, {}, false),
                 std::invalid_argument);
    EXPECT_EQ(json(R"({"not": "array"})"), out);
    Json::Value other;
    EXPECT_THROW(JsonGroupBuilder::groupCollectionBy(json(R"([{"a": 1, "b": 2}])"), {"a"}, other, {{"b", "a"}}, false),
                 std::invalid_argument);
    EXPECT_TRUE(other.isNull());
}

TEST(JsonGrouping, RemoveDuplicatesFromArray)
{
    Json::Value target = json(R"(["kept"])");
    // Results are appended after target's own "kept", and target's earlier contents are not
    // checked against, so "kept" appears twice. From the source, the second "x" goes, the double
    // 2.0 goes, 1 and 0 go as matching true and false, and null goes.
    removeDuplicatesFromJsonArray(json(R"(["kept", "x", "x", 2, 2.0, true, 1, false, 0, null])"), target);
    EXPECT_EQ(json(R"(["kept", "kept", "x", 2, true, false])"), target);

    Json::Value fromNull;
    // An empty source still turns a null target into an empty array.
    removeDuplicatesFromJsonArray(json("[]"), fromNull);
    EXPECT_TRUE(fromNull.isArray());

    // Each non-array source throws invalid_argument with this exact message and leaves target
    // unchanged.
    for (const char* notArray : {"null", "{}", "\"a\"", "3"}) {
        Json::Value untouched = json("[1]");
        EXPECT_EQ("removeDuplicatesFromJsonArray: Specified node is not array",
                  thrownText<std::invalid_argument>([&] { removeDuplicatesFromJsonArray(json(notArray), untouched); }))
            << notArray;
        EXPECT_EQ(json("[1]"), untouched);
    }
}

} // namespace
