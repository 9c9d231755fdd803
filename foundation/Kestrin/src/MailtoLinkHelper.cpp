/*
 * Builds a mailto link after validating its addresses. Only the subject and the body are
 * percent-encoded; the addresses are placed into the link as given.
 */
#include "MailtoLinkHelper.h"

#include "EmailValidator.h"

#include <cstdio>

namespace email {

namespace {

// These pass through unescaped; every other byte is escaped, spaces and bytes outside ASCII
// included.
bool isUnreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '~' || c == '.';
}

} // namespace

std::string MailtoLinkHelper::createLink(const std::string& to, const std::string& subject,
                                         const std::string& body, const std::string& cc, const std::string& bcc)
{
    // The recipient is required, while cc and bcc are only checked when they are given.
    if (to.empty() || !validateAddress(to))
        return std::string();
    if ((!cc.empty() && !validateAddress(cc)) || (!bcc.empty() && !validateAddress(bcc)))
        return std::string();

    std::string link = "mailto:" + to;
    // The first field present follows '?' and each later one follows '&'. With only a body the
    // link is mailto:<to>?body=...; with subject and body it is ?subject=...&body=....
    char separator = '?';
    const auto addField = [&](const char* name, const std::string& value) {
        if (value.empty())
            return;
        link += separator;
        link += name;
        link += value;
        separator = '&';
    };
    addField("subject=", urlEncode(subject));
    addField("cc=", cc);
    addField("bcc=", bcc);
    addField("body=", urlEncode(body));
    return link;
}

std::string MailtoLinkHelper::urlEncode(const std::string& text)
{
    std::string encoded;
    // Reserves for the worst case, in which every byte becomes three characters.
    encoded.reserve(text.size() * 3);
    for (const char byte : text) {
        const auto c = static_cast<unsigned char>(byte);
        // Dropping carriage returns turns a CRLF line end into a single %0a.
        if (c == '\r')
            continue;
        if (isUnreserved(c)) {
            encoded += byte;
        } else {
            char escape[4];
            // Lower-case hex: a space (0x20) becomes %20 and a newline %0a. The four-byte buffer
            // holds the three characters and the terminator.
            std::snprintf(escape, sizeof escape, "%%%02x", c);
            encoded += escape;
        }
    }
    return encoded;
}

} // namespace email
