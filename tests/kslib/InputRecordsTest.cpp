// Result judgement and the validation of the records a caller hands to the
// analysis library.
#include "KSLibTypes.h"

#include <gtest/gtest.h>

#include <Poco/File.h>
#include <Poco/TemporaryFile.h>

#include <fstream>

using namespace tarvo::kestrin;

// Each code is checked against both predicates, so isFailure must be the exact negation of
// isSuccess for every listed value, including one far above the small codes.
TEST(KSResult, ZeroAndWarningAreSuccessEverythingElseFailure)
{
    const struct {
        KSResult code;
        bool success;
    } cases[] = {{0, true}, {2, true}, {1, false}, {3, false}, {4, false}, {5, false}, {6, false}, {526, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.success, isSuccess(c.code)) << c.code;
        EXPECT_EQ(!c.success, isFailure(c.code)) << c.code;
    }
}

namespace {

// A questionnaire that passes validation. Each case below spoils one field of a fresh copy, so
// that field alone can cause the refusal.
Questionnaire filledQuestionnaire()
{
    Questionnaire q;
    q.companyName = "Acme";
    q.companyLocation = "Springfield";
    q.country = "Elbonia";
    q.contactName = "J. Doe";
    q.contactEmail = "j.doe@acme.example";
    return q;
}

} // namespace

TEST(Questionnaire, RefusesEmptyFieldsBeforeABadAddress)
{
    const struct {
        const char* name;
        // A pointer to a string member, so one loop can blank or replace any field through
        // q.*c.field.
        std::string Questionnaire::*field;
        const char* value;
        const char* message;
    } cases[] = {
        {"empty company", &Questionnaire::companyName, "", "One or several of data fields are empty"},
        {"empty location", &Questionnaire::companyLocation, "", "One or several of data fields are empty"},
        {"empty country", &Questionnaire::country, "", "One or several of data fields are empty"},
        {"empty contact", &Questionnaire::contactName, "", "One or several of data fields are empty"},
        {"bad address", &Questionnaire::contactEmail, "j.doe@acme", "Invalid email."},
        {"empty address", &Questionnaire::contactEmail, "", "Invalid email."},
    };
    // The same verdict is expected with a null message slot, so the decision cannot depend on
    // having somewhere to write the message.
    for (const auto& c : cases) {
        Questionnaire q = filledQuestionnaire();
        q.*c.field = c.value;
        std::string error;
        EXPECT_FALSE(q.validate(&error)) << c.name;
        EXPECT_EQ(c.message, error) << c.name;
        EXPECT_FALSE(q.validate(nullptr)) << c.name;
    }

    // An empty field and a bad address together give the empty-field message, so the fields are
    // checked before the address.
    Questionnaire both = filledQuestionnaire();
    both.country.clear();
    both.contactEmail = "not an address";
    std::string error;
    EXPECT_FALSE(both.validate(&error));
    EXPECT_EQ("One or several of data fields are empty", error);
}

TEST(Questionnaire, AcceptsFilledAnswersAndLeavesTheMessageAlone)
{
    Questionnaire q = filledQuestionnaire();
    // virtualMachine is not a required answer: clearing it still passes.
    q.virtualMachine.clear();
    // The preset text shows that a successful validation writes nothing into the message.
    std::string error = "before";
    EXPECT_TRUE(q.validate(&error));
    EXPECT_EQ("before", error);
    EXPECT_TRUE(q.validate(nullptr));
}

TEST(ProjectFile, AcceptsNoPathOrAFileAndRefusesEverythingElse)
{
    // TemporaryFile only names a unique path; createDirectories makes it a folder, which is
    // removed when the object goes out of scope.
    Poco::TemporaryFile directory;
    directory.createDirectories();
    const std::string file = directory.path() + "/build.sh";
    std::ofstream(file) << "make\n";

    const struct {
        std::string path;
        bool accepted;
        const char* message;
    } cases[] = {
        {"", true, "Path is not set"},
        {file, true, "Success"},
        {directory.path(), false, "Specified location exists but is not a file"},
        {directory.path() + "/missing", false, "Specified location does not exist"},
    };
    for (const auto& c : cases) {
        ProjectFile projectFile{c.path};
        std::string error;
        EXPECT_EQ(c.accepted, projectFile.validate(&error)) << c.path;
        EXPECT_EQ(c.message, error) << c.path;
        EXPECT_EQ(c.accepted, projectFile.validate(nullptr)) << c.path;
    }
}
