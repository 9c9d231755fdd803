/*
 * Covers the path of a report link. urlEncode percent-escapes bytes, createLink validates
 * addresses and joins the fields in a fixed order, and ShellExecuteHelper finds the first
 * executable opener on PATH and hands it the link as one argument. MailtoLink ties these together
 * behind initialize and sendMessage. MailOpenerTest points PATH at a temporary directory of
 * shell-script openers that record their arguments, and restores PATH afterwards.
 */
#include "ArgumentLimit.h"
#include "MailtoLink.h"
#include "MailtoLinkHelper.h"
#include "ShellExecuteHelper.h"
#include "TempDirectory.h"

#include <Poco/Environment.h>
#include <Poco/File.h>

#include <gtest/gtest.h>

#include <string>

using email::MailtoLink;
using email::MailtoLinkHelper;
using email::ShellExecuteHelper;
using testsupport::TempDirectory;

namespace {

TEST(MailtoLinkHelper, UrlEncodeKeepsOnlyUnreservedBytes)
{
    // Escapes use lowercase hex, CR is dropped and LF becomes %0a. Each byte is escaped alone, so
    // one two-byte UTF-8 character gives two escapes.
    const struct {
        const char* meaning;
        std::string text;
        std::string expected;
    } cases[] = {
        {"empty", "", ""},
        {"unreserved kept", "AZaz09_-~.", "AZaz09_-~."},
        {"space, CR dropped, LF", "abc x.y\r\n", "abc%20x.y%0a"},
        {"CRLF lines", "one\r\ntwo\r\n", "one%0atwo%0a"},
        {"link syntax", "a&b=c?d#e/f:g@h+i%", "a%26b%3dc%3fd%23e%2ff%3ag%40h%2bi%25"},
        {"shell syntax", "\"$(x)`y`';", "%22%24%28x%29%60y%60%27%3b"},
        {"tab, NUL, high bytes", std::string("\t\0\xff", 3), "%09%00%ff"},
        {"UTF-8 byte by byte", "\xc3\xa9", "%c3%a9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, MailtoLinkHelper::urlEncode(c.text)) << c.meaning;
}

TEST(MailtoLinkHelper, CreateLinkAddsThePresentFieldsInOrder)
{
    // Fields follow the order subject, cc, bcc, body. Empty ones are left out, the first present
    // field follows '?' and the rest follow '&'. The copies appear unescaped. An empty or invalid
    // address in any address field gives an empty link.
    const struct {
        const char* meaning;
        const char *to, *subject, *body, *cc, *bcc;
        const char* expected;
    } cases[] = {
        {"no recipient", "", "s", "b", "", "", ""},
        {"recipient only", "ks@example.com", "", "", "", "", "mailto:ks@example.com"},
        {"the wizard's call", "ks@example.com", "Build Environment Report", "line 1\r\nline 2\r\n", "", "",
         "mailto:ks@example.com?subject=Build%20Environment%20Report&body=line%201%0aline%202%0a"},
        {"body alone opens the fields", "ks@example.com", "", "b", "", "", "mailto:ks@example.com?body=b"},
        {"every field", "ks@example.com", "s", "b", "c@example.org", "d@example.net",
         "mailto:ks@example.com?subject=s&cc=c@example.org&bcc=d@example.net&body=b"},
        {"copies only", "ks@example.com", "", "", "c@example.org", "d@example.net",
         "mailto:ks@example.com?cc=c@example.org&bcc=d@example.net"},
        {"invalid recipient", "not an address", "s", "b", "", "", ""},
        {"invalid copy", "ks@example.com", "s", "b", "c@", "", ""},
        {"invalid blind copy", "ks@example.com", "s", "b", "", "d@example..net", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, MailtoLinkHelper::createLink(c.to, c.subject, c.body, c.cc, c.bcc)) << c.meaning;
}

// A PATH of one directory the test fills with fake openers; each records its
// arguments, one per line after their count, in "<name>.args".
class MailOpenerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The saved value is put back in TearDown, so later tests see the real PATH.
        _savedPath = Poco::Environment::get("PATH", "");
        Poco::Environment::set("PATH", _bin.path());
    }
    void TearDown() override { Poco::Environment::set("PATH", _savedPath); }

    void addOpener(const std::string& name, int exitCode = 0, bool executable = true)
    {
        // Given one argument x, the script writes "1\nx\n" to name.args. The exit code lets a test
        // simulate an opener that fails.
        _bin.write(name, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + _bin / name + ".args'\nexit " +
                             std::to_string(exitCode) + "\n");
        Poco::File(_bin / name).setExecutable(executable);
    }
    std::string argumentsSeenBy(const std::string& name) const { return TempDirectory::read(_bin / name + ".args"); }
    // The argument file exists only if the script actually ran.
    bool ran(const std::string& name) const { return Poco::File(_bin / name + ".args").exists(); }

    TempDirectory _bin;

private:
    std::string _savedPath;
};

TEST_F(MailOpenerTest, TheFirstOpenerOnPathGetsTheLinkAsItsOneArgument)
{
    addOpener("kde-open");
    addOpener("gvfs-open");
    EXPECT_FALSE(ShellExecuteHelper::toolExists("xdg-open"));
    EXPECT_TRUE(ShellExecuteHelper::toolExists("kde-open"));

    MailtoLink mail;
    ASSERT_TRUE(mail.initialize());
    EXPECT_TRUE(mail.sendMessage("ks@example.com", "Build Environment Report", "a b\r\nc", "", ""));
    // One argument only, holding the whole link, with CRLF encoded as %0a. The search stops at the
    // first opener found.
    EXPECT_EQ("1\nmailto:ks@example.com?subject=Build%20Environment%20Report&body=a%20b%0ac\n",
              argumentsSeenBy("kde-open"));
    EXPECT_FALSE(ran("gvfs-open"));
}

TEST_F(MailOpenerTest, OpenersAreTriedInTheirOrderAndOnlyExecutableFilesCount)
{
    // A non-executable file and a directory ahead of the third candidate are both passed over.
    addOpener("xdg-open", 0, false);
    Poco::File(_bin / "exo-open").createDirectory();
    addOpener("gnome-open");
    addOpener("kde-open");

    EXPECT_FALSE(ShellExecuteHelper::toolExists("xdg-open"));
    EXPECT_FALSE(ShellExecuteHelper::toolExists("exo-open"));
    EXPECT_TRUE(ShellExecuteHelper::execute("mailto:ks@example.com"));
    EXPECT_TRUE(ran("gnome-open"));
    EXPECT_FALSE(ran("kde-open"));
}

TEST_F(MailOpenerTest, NoShellSeesTheLink)
{
    addOpener("xdg-open");
    // Valid as an address, and a command to any shell it passed through.
    const std::string to = "a`touch${IFS}pwned`|@example.com";
    MailtoLink mail;
    mail.initialize();
    ASSERT_TRUE(mail.sendMessage(to, "", "", "", ""));
    // The address reaches the opener byte for byte. No file named in it appears in the script
    // directory or the working directory, so no shell interpreted it.
    EXPECT_EQ("1\nmailto:" + to + "\n", argumentsSeenBy("xdg-open"));
    EXPECT_FALSE(Poco::File(_bin / "pwned").exists());
    EXPECT_FALSE(Poco::File("pwned").exists());
}

TEST_F(MailOpenerTest, FailuresAnswerFalse)
{
    // initialize is never called on this object, so sendMessage must refuse.
    MailtoLink uninitialised;
    MailtoLink mail;
    mail.initialize();

    EXPECT_FALSE(mail.sendMessage("ks@example.com", "s", "b", "", "")) << "no opener on PATH";

    addOpener("xdg-open");
    EXPECT_FALSE(uninitialised.sendMessage("ks@example.com", "s", "b", "", ""));
    // An empty recipient and an invalid copy address are rejected before any opener is run.
    EXPECT_FALSE(mail.sendMessage("", "s", "b", "", ""));
    EXPECT_FALSE(mail.sendMessage("ks@example.com", "s", "b", "nobody", ""));
    EXPECT_FALSE(ran("xdg-open"));

    // Cut to the system's limit, the link would carry another message.
    const std::string tooLong(tarvo::kestrin::maxArgumentLength(), 'x');
    EXPECT_FALSE(MailtoLink::fitsInLink("ks@example.com", "s", tooLong, "", ""));
    EXPECT_FALSE(mail.sendMessage("ks@example.com", "s", tooLong, "", ""));
    EXPECT_FALSE(ran("xdg-open"));

    // The opener runs but exits with 3, and that counts as failure.
    addOpener("xdg-open", 3);
    EXPECT_FALSE(mail.sendMessage("ks@example.com", "s", "b", "", ""));
    EXPECT_TRUE(ran("xdg-open"));
}

TEST_F(MailOpenerTest, AnEmptyOrMissingPathFindsNothing)
{
    addOpener("xdg-open");
    // With PATH empty, the opener in the directory is not found, even though the file exists.
    Poco::Environment::set("PATH", "");
    EXPECT_FALSE(ShellExecuteHelper::toolExists("xdg-open"));
    EXPECT_FALSE(ShellExecuteHelper::execute("mailto:ks@example.com"));
    EXPECT_FALSE(ran("xdg-open"));
}

TEST_F(MailOpenerTest, ALinkAtTheSystemsLimitStillReachesTheOpener)
{
    addOpener("xdg-open");
    const std::string prefix = "mailto:ks@example.com?body=";
    // The 27-character prefix plus padding makes a link exactly maxArgumentLength() bytes long. It
    // fits, and one more byte does not.
    const std::string link = prefix + std::string(tarvo::kestrin::maxArgumentLength() - prefix.size(), 'x');
    EXPECT_TRUE(ShellExecuteHelper::fitsOneArgument(link));
    EXPECT_FALSE(ShellExecuteHelper::fitsOneArgument(link + 'x'));
    EXPECT_TRUE(ShellExecuteHelper::execute(link));
    EXPECT_EQ("1\n" + link + "\n", argumentsSeenBy("xdg-open"));
}

} // namespace
