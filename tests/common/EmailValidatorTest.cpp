/*
 * email::validateAddress decides whether a text is an acceptable address: a case table covers the
 * local part (atoms, dots, quoting), domain labels, IP literals, trailing characters and non-ASCII
 * bytes. Length limits of the local part, of each label and of the whole address are checked on
 * both sides of each bound, and a last test confirms that the caller's text keeps its capitals.
 */
#include "EmailValidator.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
    const char* meaning;
    std::string address;
    bool accepted;
};

// A label of the given length made of a single repeated character.
std::string label(char c, std::size_t length)
{
    return std::string(length, c);
}

} // namespace

TEST(EmailValidateAddress, AcceptsAndRefuses)
{
    // Digits may follow a letter in the last label, but a label of digits alone is refused there;
    // IPv4 literals pass while IPv6 literals do not; one trailing line feed is accepted but two
    // are not; a quoted blank passes only as a backslash pair.
    const Case cases[] = {
        {"plain", "a@b.c", true},
        {"upper case is lowered", "A@B.C", true},
        {"no dot in the domain", "a@b", false},
        {"empty text", "", false},
        {"digit after a letter in the last label", "a@b.c1", true},
        {"numeric first label", "a@1.c", true},
        {"numeric last label", "a@b.1", false},
        {"label opens with a hyphen", "a@-b.c", false},
        {"label closes with a hyphen", "a@b-.c", false},
        {"underscore in the domain", "a@b_c.d", false},
        {"inner hyphen and punycode label", "first.last@xn--bcher-kva.my-host.example", true},
        {"leading dot", ".a@b.c", false},
        {"trailing dot in the local part", "a.@b.c", false},
        {"two dots together", "a..b@b.c", false},
        {"dot and plus in the local part", "a.b+c@b.c", true},
        {"special characters of an atom", "!#$%&'*+-/=?^_`{|}~@b.c", true},
        {"no local part", "@b.c", false},
        {"two at signs", "a@b@c.d", false},
        {"quoted dot", "\"a.b\"@c.d", true},
        {"quoted blank", "\"a b\"@c.d", false},
        {"quoted blank as backslash pair", "\"a\\ b\"@c.d", true},
        {"IPv4 literal", "a@[192.0.2.1]", true},
        {"IPv4 number above 255", "a@[300.1.1.1]", false},
        {"IPv4 literal with three numbers", "a@[1.2.3]", false},
        {"IPv4 number with a leading zero", "a@[01.2.3.4]", false},
        {"IPv6 literal", "a@[IPv6:2001:db8::1]", false},
        {"IPv6 literal lower-case tag", "a@[ipv6:2001:db8::1]", false},
        {"one trailing line feed", "a@b.c\n", true},
        {"two trailing line feeds", "a@b.c\n\n", false},
        {"trailing blank", "a@b.c ", false},
        {"blank before the at sign", "a @b.c", false},
        {"non-ASCII letter in UTF-8", "\xc3\xa4@b.c", false},
        {"Latin-1 byte, not UTF-8", "\xe4@b.c", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.accepted, email::validateAddress(c.address)) << c.meaning << ": " << c.address;
}

TEST(EmailValidateAddress, LengthLimits)
{
    // 64 + 1 + (63 + 1 + 63 + 1 + 61) = 254 characters.
    const std::string domain254 = label('d', 63) + "." + label('e', 63) + "." + label('f', 61);
    // The 255-character address adds "g" to the last label, making it 62, still under the label
    // limit, so only the total length refuses it.
    const Case cases[] = {
        {"local part of 64", label('a', 64) + "@b.c", true},
        {"local part of 65", label('a', 65) + "@b.c", false},
        {"label of 63", "a@" + label('b', 63) + ".c", true},
        {"label of 64", "a@" + label('b', 64) + ".c", false},
        {"last label of 64", "a@b." + label('c', 64), false},
        {"address of 254", label('a', 64) + "@" + domain254, true},
        {"address of 255", label('a', 64) + "@" + domain254 + "g", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.accepted, email::validateAddress(c.address)) << c.meaning;
}

TEST(EmailValidateAddress, LeavesCallersTextAlone)
{
    const std::string address = "Someone@Example.COM";
    // Accepted even though it holds upper case, and the caller's text keeps its capitals
    // afterwards.
    EXPECT_TRUE(email::validateAddress(address));
    EXPECT_EQ("Someone@Example.COM", address);
}
