// Hands a report to the desktop's mail client: the message travels as a
// mailto link that the first desktop opener found on PATH is asked to open.
// The user's mail client then shows it, and the user sends it.
#pragma once

#include <string>

namespace email {

// Main thread only: sendMessage() waits for the opener to end.
class MailtoLink {
public:
    // Always succeeds; sendMessage() refuses to run before it.
    bool initialize();
    // False when not initialised, when no link can be made (no recipient, an
    // address that is not valid) or when the opener did not open it.
    bool sendMessage(const std::string& to, const std::string& subject, const std::string& body,
                     const std::string& cc, const std::string& bcc);
    // False when the message's link is too long to hand to the opener, which
    // sendMessage() then refuses before running anything.
    static bool fitsInLink(const std::string& to, const std::string& subject, const std::string& body,
                           const std::string& cc, const std::string& bcc);

private:
    bool _initialised = false;
};

} // namespace email
