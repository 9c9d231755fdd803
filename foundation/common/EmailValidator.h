// The one check of the contact e-mail address that a user gives.
#pragma once

#include <string>

namespace email {

// True when the whole text is one acceptable address (ASCII letters compared
// without case; at most 254 characters, 64 before the "@"; a dotted domain
// name or an IPv4 literal).
bool validateAddress(const std::string& address);

} // namespace email
