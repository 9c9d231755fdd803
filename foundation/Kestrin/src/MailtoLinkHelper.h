// The mailto link of a message and the percent-encoding of its texts.
#pragma once

#include <string>

namespace email {

class MailtoLinkHelper {
public:
    // "mailto:" and the recipient, then subject, cc, bcc and body as far as
    // they are given. Empty when the recipient is missing or when any
    // address given is not valid: addresses go into the link unencoded.
    static std::string createLink(const std::string& to, const std::string& subject, const std::string& body,
                                  const std::string& cc, const std::string& bcc);
    // Carriage returns dropped; every byte but ASCII letters, digits and
    // "_-~." as "%" and two lower-case hexadecimal digits.
    static std::string urlEncode(const std::string& text);
};

} // namespace email
