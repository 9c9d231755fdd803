/*
 * Checks TDDValidator::validate and its element, role and policy checks, plus the TDD role, policy
 * and text helpers they rely on. Fixtures are written as JSON with apostrophes, turned into tool
 * objects, wrapped by documentOf into a "tools" array and validated while a LogCapture records the
 * messages logged on the way. Each case compares the returned code with the exact message list, so
 * both the check that fails and the order of its messages are pinned down. Strict runs also refuse
 * members that do not belong to a tool's role.
 */
#include "TDD.h"
#include "TDDValidator.h"
#include "ToolDefinitionKeys.h"

#include "LogCapture.h"
#include "ToolDefinitionsTestData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

using namespace tarvo::kestrin;
using core::error::ErrorCode;

namespace {

// JSON written with apostrophes, so fixtures read without escaping.
Json::Value json(std::string text)
{
    // Every apostrophe becomes a double quote, so a fixture cannot hold a literal apostrophe
    // inside its text.
    std::replace(text.begin(), text.end(), '\'', '"');
    return testdata::parseJson(text);
}

// The smallest compiler that passes even strict validation; the structural cases show that each of
// its switch and extension members is required with this type.
const char* const kCompiler =
    "{'name':'cc','toolRole':'compiler','switchPrefix':['-'],'includeSwitch':'-I','defineSwitch':'-D',"
    "'sourceExtension':['c']}";

Json::Value compilerWith(const std::string& extraMembers)
{
    Json::Value tool = json(kCompiler);
    const Json::Value extra = json("{" + extraMembers + "}");
    // Members of extra replace same-named ones, so compilerWith("'includeSwitch':5") yields this
    // compiler with a numeric includeSwitch and nothing else changed.
    for (const auto& key : extra.getMemberNames())
        tool[key] = extra[key];
    return tool;
}

Json::Value documentOf(std::initializer_list<Json::Value> tools)
{
    Json::Value document(Json::objectValue);
    // The tools array exists even for an empty list, which the validator then refuses just as it
    // refuses a missing one.
    document["tools"] = Json::Value(Json::arrayValue);
    for (const auto& tool : tools)
        document["tools"].append(tool);
    return document;
}

// Result of one validate call: its code and every message the capture saw, in order.
struct Outcome {
    std::uint32_t code;
    std::vector<std::string> messages;
};

Outcome validateDocument(const Json::Value& document, bool lenient = true)
{
    // Capturing at trace level keeps every message; errorText is dropped here and checked on its
    // own in FindingsAreAppendedToTheErrorText.
    testsupport::LogCapture capture("trace");
    std::string errorText;
    const ErrorCode code = TDDValidator::validate(document, errorText, lenient);
    return {code, capture.texts()};
}

using Messages = std::vector<std::string>;

} // namespace

TEST(TDDValidator, BuiltInDocumentIsValidOnlyWhenLenient)
{
    const Json::Value document = testdata::builtInDocument();
    EXPECT_EQ(0u, validateDocument(document, true).code);
    // Its first compiler carries "libraryExtensions", which strict mode refuses.
    const Outcome strict = validateDocument(document, false);
    EXPECT_EQ(41u, strict.code);
    // Strict refusals log nothing, so the code alone tells the caller that something failed.
    EXPECT_TRUE(strict.messages.empty());
}

TEST(TDDValidator, StructuralFaultsGive41WithoutMessage)
{
    // Faults of shape: a root, tools list or tool of the wrong kind, or a required member missing
    // or mistyped for the role. Each gives 41 and logs no message, unlike the rule checks below,
    // which give 19.
    const std::vector<std::pair<const char*, Json::Value>> cases = {
        {"empty tools", json("{'tools':[]}")},
        {"missing tools", json("{}")},
        {"tools object", json("{'tools':{'a':1}}")},
        {"root is a string", Json::Value("text")},
        {"root is a number", Json::Value(5)},
        {"root is an array", json("[1]")},
        {"tool is a string", json("{'tools':['cc']}")},
        {"tool is a number", json("{'tools':[3]}")},
        {"name missing", documentOf({json("{'toolRole':'ci'}")})},
        {"name a number", documentOf({json("{'name':1,'toolRole':'ci'}")})},
        {"role missing", documentOf({json("{'name':'x'}")})},
        {"role a number", documentOf({json("{'name':'x','toolRole':1}")})},
        {"compiler includeSwitch a number", documentOf({compilerWith("'includeSwitch':5")})},
        {"compiler defineSwitch missing", documentOf({json("{'name':'cc','toolRole':'compiler','switchPrefix':[],"
                                                           "'includeSwitch':'-I','sourceExtension':[]}")})},
        {"compiler sourceExtension a string", documentOf({compilerWith("'sourceExtension':'c'")})},
        {"compiler switchPrefix a string", documentOf({compilerWith("'switchPrefix':'-'")})},
        {"linker without libraryExtensions", documentOf({json("{'name':'ld','toolRole':'linker','linkSwitch':'-l'}")})},
    };
    for (const auto& [meaning, document] : cases) {
        const Outcome outcome = validateDocument(document);
        EXPECT_EQ(41u, outcome.code) << meaning;
        EXPECT_EQ(Messages{}, outcome.messages) << meaning;
    }
}

// Role text is matched whole and without regard to case, so "CoMpIlEr" passes while " compiler" is
// refused; an empty role has its own message, and an empty name passes the name check. Members
// foreign to a role are refused only in strict mode, with 41 and no message, and lenient mode
// ignores them even when they are mistyped, as with the numeric linkSwitch.
TEST(TDDValidator, ToolRulesGiveTheirCodesAndMessages)
{
    struct Case {
        const char* meaning;
        Json::Value tool;
        bool lenient;
        std::uint32_t code;
        Messages messages;
    };
    // switchesSkipList must be an array of strings for any role, an empty one included. Policy
    // text ignores case; the output-parse policy needs an options object whose
    // versionTextCmdSwitch is a string, empty allowed, and whose versionRecognitionRegexp, if
    // given, is not empty. The exe policy needs a non-empty array drawn from the ten property
    // names spelled with exact case, and applyAllPolicy needs both option objects, even empty
    // ones. Every policy fault ends with the same closing message naming the tool.
    const std::vector<Case> cases = {
        {"minimal compiler", json(kCompiler), false, 0, {}},
        {"empty name passes the name check", json("{'name':'','toolRole':'ci'}"), true, 0, {}},
        {"role in mixed case", json("{'name':'x','toolRole':'CoMpIlEr','switchPrefix':[],'includeSwitch':'-I',"
                                    "'defineSwitch':'-D','sourceExtension':[]}"),
         false, 0, {}},
        {"role with a leading blank", json("{'name':'x','toolRole':' compiler'}"), true, 19,
         {"Invalid role for tool: x"}},
        {"unknown role", json("{'name':'x','toolRole':'builder'}"), true, 19, {"Invalid role for tool: x"}},
        {"empty role", json("{'name':'x','toolRole':''}"), true, 19, {"Role not set for tool: x"}},
        {"include and define switches as arrays", compilerWith("'includeSwitch':['/I','-I'],'defineSwitch':['/D']"),
         false, 0, {}},
        {"ci with switchPrefix, lenient", json("{'name':'j','toolRole':'CI','switchPrefix':['-']}"), true, 0, {}},
        {"ci with switchPrefix, strict", json("{'name':'j','toolRole':'CI','switchPrefix':['-']}"), false, 41, {}},
        {"compiler with linkSwitch, strict", compilerWith("'linkSwitch':'-l'"), false, 41, {}},
        {"compiler with wrongly typed linkSwitch, lenient", compilerWith("'linkSwitch':5"), true, 0, {}},
        {"linker", json("{'name':'ld','toolRole':'Linker','linkSwitch':'-l','libraryExtensions':[]}"), false, 0, {}},
        {"empty skip list", compilerWith("'switchesSkipList':[]"), true, 0, {}},
        {"skip list a string", compilerWith("'switchesSkipList':'-c'"), true, 19,
         {"Invalid skip list switch definition; tool: cc"}},
        {"skip list holding a number", compilerWith("'switchesSkipList':['-c',5]"), true, 19,
         {"Invalid skip list switch definition; tool: cc"}},
        {"skip list on a build tool", json("{'name':'m','toolRole':'bas','switchesSkipList':[null]}"), true, 19,
         {"Invalid skip list switch definition; tool: m"}},
        {"empty policy text", compilerWith("'versionResolutionPolicy':''"), true, 19,
         {"Invalid version resolution definition; tool: cc"}},
        {"none policy in upper case", compilerWith("'versionResolutionPolicy':'NONEPOLICY'"), true, 0, {}},
        {"unknown policy", compilerWith("'versionResolutionPolicy':'guess'"), true, 19,
         {"Invalid CDD. Invalid (unsupported) policy specified", "Invalid version resolution definition; tool: cc"}},
        {"parse policy with an empty switch", compilerWith("'versionResolutionPolicy':'outputParsePropertyPolicy',"
                                                           "'versionParseOutOptions':{'versionTextCmdSwitch':''}"),
         true, 0, {}},
        {"parse policy with an empty expression",
         compilerWith("'versionResolutionPolicy':'outputParsePropertyPolicy',"
                      "'versionParseOutOptions':{'versionTextCmdSwitch':'','versionRecognitionRegexp':''}"),
         true, 19,
         {"Invalid CDD. Options for ParseOutput version discovering policy are not set properly. Regular expression is "
          "not a non-empty string",
          "Invalid version resolution definition; tool: cc"}},
        {"parse policy without options", compilerWith("'versionResolutionPolicy':'outputParsePropertyPolicy'"), true,
         19,
         {"Invalid CDD. Options for version resolution policy are not set",
          "Invalid version resolution definition; tool: cc"}},
        {"parse policy with array options",
         compilerWith("'versionResolutionPolicy':'outputParsePropertyPolicy','versionParseOutOptions':[]"), true, 19,
         {"Invalid CDD. Options for ParseOutput version discovering policy are not set properly",
          "Invalid version resolution definition; tool: cc"}},
        {"parse policy without switch",
         compilerWith("'versionResolutionPolicy':'outputParsePropertyPolicy','versionParseOutOptions':{}"), true, 19,
         {"Invalid CDD. Tool: cc; Incomplete options for ParseOutput version resolution policy: Missing "
          "versionTextCmdSwitch options",
          "Invalid version resolution definition; tool: cc"}},
        {"parse policy with a numeric switch",
         compilerWith("'versionResolutionPolicy':'outputParsePropertyPolicy',"
                      "'versionParseOutOptions':{'versionTextCmdSwitch':1}"),
         true, 19,
         {"Invalid CDD. Tool: cc; versionTextCmdSwitch parameter has incorrect type (have to be string)",
          "Invalid version resolution definition; tool: cc"}},
        {"exe policy with a lower-case property",
         compilerWith("'versionResolutionPolicy':'winExePropertyPolicy',"
                      "'versionWinExePropertyOptions':{'propertiesArray':['ProductName','fileversion']}"),
         true, 19,
         {"Invalid CDD. fileversion is not valid EXE attribute", "Invalid version resolution definition; tool: cc"}},
        {"exe policy with all ten properties",
         compilerWith("'versionResolutionPolicy':'winExePropertyPolicy','versionWinExePropertyOptions':{"
                      "'propertiesArray':['FileVersion','FileDescription','CompanyName','Comments','ProductName',"
                      "'InternalName','ProductVersion','SpecialBuild','PrivateBuild','OriginalFilename']}"),
         true, 0, {}},
        {"exe policy with an empty array",
         compilerWith("'versionResolutionPolicy':'winExePropertyPolicy',"
                      "'versionWinExePropertyOptions':{'propertiesArray':[]}"),
         true, 19,
         {"Invalid CDD. Options for WinExecProp version resolution policy are invalid: properties array is empty",
          "Invalid version resolution definition; tool: cc"}},
        {"exe policy with a numeric property",
         compilerWith("'versionResolutionPolicy':'winExePropertyPolicy',"
                      "'versionWinExePropertyOptions':{'propertiesArray':[1]}"),
         true, 19,
         {"Invalid CDD. One of the specific properties for WinExec version resolution policy has invalid format "
          "(expected to be a string)",
          "Invalid version resolution definition; tool: cc"}},
        {"exe policy without array",
         compilerWith("'versionResolutionPolicy':'winExePropertyPolicy','versionWinExePropertyOptions':{}"), true, 19,
         {"Invalid CDD. Options for WinExecProp has invalid format (expected to be an array of strings)",
          "Invalid version resolution definition; tool: cc"}},
        {"exe policy with string options",
         compilerWith("'versionResolutionPolicy':'winExePropertyPolicy','versionWinExePropertyOptions':'x'"), true, 19,
         {"Invalid CDD. Options for WinExecProp version resolve policy are not set properly.",
          "Invalid version resolution definition; tool: cc"}},
        {"apply-all policy with two empty objects",
         compilerWith("'versionResolutionPolicy':'applyAllPolicy','versionWinExePropertyOptions':{},"
                      "'versionParseOutOptions':{}"),
         true, 0, {}},
        {"apply-all policy without parse options",
         compilerWith("'versionResolutionPolicy':'applyAllPolicy','versionWinExePropertyOptions':{}"), true, 19,
         {"Invalid CDD. Options for version resolution policy are not set",
          "Invalid version resolution definition; tool: cc"}},
    };
    // Each tool stands alone in its document, so only its own rules can fail.
    for (const Case& c : cases) {
        const Outcome outcome = validateDocument(documentOf({c.tool}), c.lenient);
        EXPECT_EQ(c.code, outcome.code) << c.meaning;
        EXPECT_EQ(c.messages, outcome.messages) << c.meaning;
    }
}

// Names are compared with case counted: two empty names clash, while Make and make do not.
TEST(TDDValidator, NamesMustBeUniqueWithCaseCounting)
{
    const Json::Value ci = json("{'name':'','toolRole':'ci'}");
    const Outcome emptyTwice = validateDocument(documentOf({ci, ci}));
    EXPECT_EQ(19u, emptyTwice.code);
    EXPECT_EQ(Messages{"Invalid CDD. There is non-unique tools names in the CDD: ''; please, verify that each CDD "
                       "tool definition has unique too name; attribute : name"},
              emptyTwice.messages);

    EXPECT_EQ(0u, validateDocument(documentOf({json("{'name':'Make','toolRole':'bas'}"),
                                               json("{'name':'make','toolRole':'bas'}")}))
                      .code);

    // A repeated name that also fails another check reports only that check.
    const Outcome earlierFault = validateDocument(
        documentOf({json("{'name':'m','toolRole':'bas'}"), json("{'name':'m','toolRole':'nothing'}")}));
    // The second tool's role fault is reported and the duplicate name is not, so the role check
    // ends validation before any duplicate-name report.
    EXPECT_EQ(19u, earlierFault.code);
    EXPECT_EQ(Messages{"Invalid role for tool: m"}, earlierFault.messages);
}

TEST(TDDValidator, StopsAtTheFirstFaultyTool)
{
    const Outcome outcome = validateDocument(
        documentOf({json("{'name':'a','toolRole':'x'}"), json("{'name':'b','toolRole':'y'}")}));
    // Only tool a is reported: validation returns at the first failing tool, and tool b's bad role
    // adds no message.
    EXPECT_EQ(19u, outcome.code);
    EXPECT_EQ(Messages{"Invalid role for tool: a"}, outcome.messages);
}

TEST(TDDValidator, FindingsAreAppendedToTheErrorText)
{
    // With logging off nothing is captured, yet errorText is still filled, so the text does not
    // depend on the log level.
    testsupport::LogCapture capture("none");
    std::string errorText = "before";
    const Json::Value document = documentOf({compilerWith("'versionResolutionPolicy':'guess'")});
    EXPECT_EQ(19u, TDDValidator::validate(document, errorText, true));
    // Each finding is appended after a "; " separator, following the caller's existing text and in
    // the same order as the logged messages.
    EXPECT_EQ("before; Invalid CDD. Invalid (unsupported) policy specified; "
              "Invalid version resolution definition; tool: cc",
              errorText);
    EXPECT_TRUE(capture.texts().empty());

    // A successful run adds nothing to a cleared errorText.
    errorText.clear();
    EXPECT_EQ(0u, TDDValidator::validate(documentOf({json(kCompiler)}), errorText, true));
    EXPECT_EQ("", errorText);
}

TEST(TDDValidator, NumericPolicyTextLeavesAsConversionError)
{
    testsupport::LogCapture capture("none");
    std::string errorText;
    const Json::Value document = documentOf({compilerWith("'versionResolutionPolicy':3")});
    // A numeric policy makes validate throw std::runtime_error instead of returning a code;
    // TDD::textOf below throws the same type for numbers.
    EXPECT_THROW((void)TDDValidator::validate(document, errorText, true), std::runtime_error);
}

TEST(TDDValidator, VerifyElementFlags)
{
    struct Case {
        const char* meaning;
        const char* key;
        Json::ValueType type;
        TDDValidator::VerificationFlags flags;
        std::uint32_t code;
    };
    // One member of each kind: empty text, empty array, filled array, empty object and null.
    const Json::Value object = json("{'s':'','a':[],'full':[1],'o':{},'n':null}");
    // The flags act as bits: 1 asks for presence with the given type, 2 asks for presence and
    // non-emptiness, which empty text meets but an empty array or object does not, and 4 asks for
    // absence, where a null member counts as present and type is ignored. 3 joins the first two,
    // and 0 asks for nothing.
    const std::vector<Case> cases = {
        {"no flags ask for nothing", "missing", Json::arrayValue, 0, 0},
        {"exists with wrong type", "s", Json::arrayValue, 1, 41},
        {"missing but required", "missing", Json::stringValue, 1, 41},
        {"empty text is not empty", "s", Json::stringValue, 3, 0},
        {"empty array is empty", "a", Json::arrayValue, 3, 41},
        {"empty array may exist", "a", Json::arrayValue, 1, 0},
        {"filled array", "full", Json::arrayValue, 3, 0},
        {"empty object is empty", "o", Json::objectValue, 2, 41},
        {"not-empty alone fails on a missing member", "missing", Json::stringValue, 2, 41},
        {"absent and missing", "missing", Json::stringValue, 4, 0},
        {"absent but present, type ignored", "s", Json::arrayValue, 4, 41},
        {"null member counts as present", "n", Json::stringValue, 4, 41},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.code, TDDValidator::verifyElement(object, c.key, c.type, c.flags)) << c.meaning;

    for (const char* key : {"s", "missing"}) {
        testsupport::LogCapture capture("trace");
        // Flags 5 join presence and absence, which verifyElement refuses with 9 and a message
        // naming the element, whether or not the element exists.
        EXPECT_EQ(9u, TDDValidator::verifyElement(object, key, Json::stringValue, 5)) << key;
        EXPECT_EQ(Messages{std::string("Invalid set of flags in element verification. Element: ") + key},
                  capture.texts());
    }
}

TEST(TDDValidator, VersionResolutionAloneGives20ForAMissingPolicy)
{
    testsupport::LogCapture capture("trace");
    // Called alone, the check gives 20 for a missing or empty policy without logging; inside
    // validate, a compiler without a policy passes and an empty one gives 19.
    EXPECT_EQ(20u, TDDValidator::validateCddVersionResol(json("{'name':'x'}")));
    EXPECT_EQ(20u, TDDValidator::validateCddVersionResol(json("{'name':'x','versionResolutionPolicy':''}")));
    EXPECT_TRUE(capture.texts().empty());
}

TEST(TDDValidator, ToolRoleCheckRefusesOnlyUnknownRoles)
{
    testsupport::LogCapture capture("trace");
    // Only an unknown role is refused here; an empty role passes, unlike in validate, which
    // reports it as not set.
    EXPECT_EQ(0u, TDDValidator::validateCddToolRole(json("{'toolRole':''}")));
    EXPECT_EQ(0u, TDDValidator::validateCddToolRole(json("{'toolRole':'ide'}")));
    EXPECT_TRUE(capture.texts().empty());
    EXPECT_EQ(19u, TDDValidator::validateCddToolRole(json("{'name':'x'}")));
    // A missing toolRole logs twice: first from the role decoder, whose source is TDD, then from
    // the validator.
    EXPECT_EQ((Messages{"Missing tool role", "Invalid CDD. Unsupported tool role specified."}), capture.texts());
    EXPECT_EQ("TDD", capture.messages().front().getSource());
    EXPECT_EQ("TDDValidator", capture.messages().back().getSource());
}

TEST(TDDValidator, MessagesAreDroppedBelowErrorLevel)
{
    // At critical level the error messages are dropped, yet the code stays 19, so the level
    // changes only what is logged.
    testsupport::LogCapture capture("critical");
    std::string errorText;
    EXPECT_EQ(19u, TDDValidator::validate(documentOf({json("{'name':'a','toolRole':'x'}")}), errorText, true));
    EXPECT_TRUE(capture.texts().empty());
}

TEST(TDDRoles, DecodeAndEncode)
{
    // Decoding ignores case and accepts both abbreviations and full names, but no blank or extra
    // letter; the text Unknown, which encoding produces, decodes as invalid.
    const std::vector<std::pair<std::string, TDD::ToolRoles>> texts = {
        {"", TDD::kNoRole},
        {"compiler", TDD::kCompiler},
        {"LINKER", TDD::kLinker},
        {"vcs", TDD::kVersionControlSystem},
        {"Version control system", TDD::kVersionControlSystem},
        {"ci", TDD::kContinuousIntegration},
        {"continuous integration", TDD::kContinuousIntegration},
        {"BAS", TDD::kBuildAutomationSystem},
        {"bas", TDD::kBuildAutomationSystem},
        {"build automation system", TDD::kBuildAutomationSystem},
        {"Ide", TDD::kIntegratedDevelopmentEnvironment},
        {"integrated development environment", TDD::kIntegratedDevelopmentEnvironment},
        {" compiler", TDD::kInvalidRole},
        {"compilers", TDD::kInvalidRole},
        {"Unknown", TDD::kInvalidRole},
    };
    for (const auto& [text, role] : texts)
        EXPECT_EQ(role, TDD::decodeToolRole(text)) << text;

    // No role, the invalid role and any value outside the enumerators all encode as Unknown.
    EXPECT_EQ("Unknown", TDD::encodeToolRole(TDD::kNoRole));
    EXPECT_EQ("Unknown", TDD::encodeToolRole(TDD::kInvalidRole));
    EXPECT_EQ("Unknown", TDD::encodeToolRole(static_cast<TDD::ToolRoles>(42)));
    // Values 1 to 6 survive encoding and then decoding, so each has its own text.
    for (int value = 1; value <= 6; ++value) {
        const auto role = static_cast<TDD::ToolRoles>(value);
        EXPECT_EQ(role, TDD::decodeToolRole(TDD::encodeToolRole(role))) << value;
    }
}

TEST(TDDRoles, RoleOfAToolObject)
{
    testsupport::LogCapture capture("trace");
    // A null role decodes as no role, and a boolean is turned into its text, which no role
    // matches; neither case logs.
    EXPECT_EQ(TDD::kContinuousIntegration, TDD::decodeToolRole(json("{'toolRole':'Ci'}")));
    EXPECT_EQ(TDD::kNoRole, TDD::decodeToolRole(json("{'toolRole':null}")));
    EXPECT_EQ(TDD::kInvalidRole, TDD::decodeToolRole(json("{'toolRole':true}")));
    EXPECT_TRUE(capture.texts().empty());
    // A missing member or a non-object root logs Missing tool role and decodes as invalid.
    EXPECT_EQ(TDD::kInvalidRole, TDD::decodeToolRole(json("{}")));
    EXPECT_EQ(TDD::kInvalidRole, TDD::decodeToolRole(json("[]")));
    EXPECT_EQ((Messages{"Missing tool role", "Missing tool role"}), capture.texts());
    // A numeric role throws, as TDD::textOf does for numbers.
    EXPECT_THROW(TDD::decodeToolRole(json("{'toolRole':1}")), std::runtime_error);
}

TEST(TDDPolicies, DecodeVersionResolutionPolicy)
{
    // A missing, empty or null policy gives 4, the four names give 0 to 3 whatever their case, and
    // anything else gives 8, including a boolean turned into text or a leading blank.
    const std::vector<std::pair<const char*, int>> cases = {
        {"{}", 4},
        {"{'versionResolutionPolicy':''}", 4},
        {"{'versionResolutionPolicy':null}", 4},
        {"{'versionResolutionPolicy':'nonepolicy'}", 0},
        {"{'versionResolutionPolicy':'WinExePropertyPolicy'}", 1},
        {"{'versionResolutionPolicy':'outputParsePropertyPolicy'}", 2},
        {"{'versionResolutionPolicy':'APPLYALLPOLICY'}", 3},
        {"{'versionResolutionPolicy':'true'}", 8},
        {"{'versionResolutionPolicy':false}", 8},
        {"{'versionResolutionPolicy':' nonePolicy'}", 8},
    };
    for (const auto& [text, policy] : cases)
        EXPECT_EQ(policy, TDD::decodeVerResolvePolicy(json(text))) << text;
    // An array policy cannot be turned into text and throws.
    EXPECT_THROW(TDD::decodeVerResolvePolicy(json("{'versionResolutionPolicy':[]}")), std::runtime_error);
}

TEST(TDDValues, TextOfConvertsOnlyStringsNullAndBooleans)
{
    EXPECT_EQ("x", TDD::textOf(Json::Value("x")));
    EXPECT_EQ("", TDD::textOf(Json::Value()));
    EXPECT_EQ("true", TDD::textOf(Json::Value(true)));
    EXPECT_EQ("false", TDD::textOf(Json::Value(false)));
    // Numbers of every kind, arrays and objects all throw runtime_error with this exact text.
    for (const Json::Value& value : {Json::Value(1), Json::Value(1u), Json::Value(1.5), json("[]"), json("{}")}) {
        try {
            TDD::textOf(value);
            ADD_FAILURE() << value.toStyledString();
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ("Type is not convertible to string", error.what());
        }
    }
    // Lookups on non-objects find nothing instead of throwing.
    for (const Json::Value& value : {json("[1]"), Json::Value("s"), Json::Value(3), Json::Value()}) {
        EXPECT_FALSE(TDD::hasMember(value, TDD::keys::kToolName));
        EXPECT_TRUE(TDD::memberOf(value, TDD::keys::kToolName).isNull());
    }
}
