/*
 * Sends a message by building its mailto link with MailtoLinkHelper and handing that link to
 * ShellExecuteHelper; initialize() only sets the flag that sendMessage() checks.
 */
#include "MailtoLink.h"

#include "MailtoLinkHelper.h"
#include "ShellExecuteHelper.h"

namespace email {

bool MailtoLink::initialize()
{
    _initialised = true;
    return true;
}

bool MailtoLink::fitsInLink(const std::string& to, const std::string& subject, const std::string& body,
                            const std::string& cc, const std::string& bcc)
{
    // Builds the same link sendMessage() would and only measures it, so nothing is opened.
    return ShellExecuteHelper::fitsOneArgument(MailtoLinkHelper::createLink(to, subject, body, cc, bcc));
}

bool MailtoLink::sendMessage(const std::string& to, const std::string& subject, const std::string& body,
                             const std::string& cc, const std::string& bcc)
{
    if (!_initialised)
        return false;
    const std::string link = MailtoLinkHelper::createLink(to, subject, body, cc, bcc);
    // An empty link means createLink() rejected the recipient or one of the addresses.
    if (link.empty())
        return false;
    return ShellExecuteHelper::execute(link);
}

} // namespace email
