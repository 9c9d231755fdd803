/*
 * Decides whether a text is one acceptable e-mail address. ASCII capitals are first folded to
 * lower case, and the copy is run through one compiled expression. The address counts only when
 * that run extracts some text. A failure reported by the expression engine as its exception counts
 * as a refusal and does not reach the caller.
 */
#include "EmailValidator.h"

#include "CompiledExpressions.h"

namespace email {

namespace {

using tarvo::kestrin::RegularExpression;

// Matched against a lower-cased copy, so the upper-case "IPv6:" tag inside can
// never match: IPv6 literals are refused.
const char* const kAddressPattern =
    R"re(^(?!(?:(?:\x22?\x5C[\x00-\x7E]\x22?)|(?:\x22?[^\x5C\x22]\x22?)){255,})(?!(?:(?:\x22?\x5C[\x00-\x7E]\x22?)|(?:\x22?[^\x5C\x22]\x22?)){65,}@)(?:(?:[\x21\x23-\x27\x2A\x2B\x2D\x2F-\x39\x3D\x3F\x5E-\x7E]+)|(?:\x22(?:[\x01-\x08\x0B\x0C\x0E-\x1F\x21\x23-\x5B\x5D-\x7F]|(?:\x5C[\x00-\x7F]))*\x22))(?:\.(?:(?:[\x21\x23-\x27\x2A\x2B\x2D\x2F-\x39\x3D\x3F\x5E-\x7E]+)|(?:\x22(?:[\x01-\x08\x0B\x0C\x0E-\x1F\x21\x23-\x5B\x5D-\x7F]|(?:\x5C[\x00-\x7F]))*\x22)))*@(?:(?:(?!.*[^.]{64,})(?:(?:(?:xn--)?[a-z0-9]+(?:-[a-z0-9]+)*\.){1,126}){1,}(?:(?:[a-z][a-z0-9]*)|(?:(?:xn--)[a-z0-9]+))(?:-[a-z0-9]+)*)|(?:\[(?:(?:IPv6:(?:(?:[a-f0-9]{1,4}(?::[a-f0-9]{1,4}){7})|(?:(?!(?:.*[a-f0-9][:\]]){7,})(?:[a-f0-9]{1,4}(?::[a-f0-9]{1,4}){0,5})?::(?:[a-f0-9]{1,4}(?::[a-f0-9]{1,4}){0,5})?)))|(?:(?:IPv6:(?:(?:[a-f0-9]{1,4}(?::[a-f0-9]{1,4}){5}:)|(?:(?!(?:.*[a-f0-9]:){5,})(?:[a-f0-9]{1,4}(?::[a-f0-9]{1,4}){0,3})?::(?:[a-f0-9]{1,4}(?::[a-f0-9]{1,4}){0,3}:)?)))?(?:(?:25[0-5])|(?:2[0-4][0-9])|(?:1[0-9]{2})|(?:[1-9]?[0-9]))(?:\.(?:(?:25[0-5])|(?:2[0-4][0-9])|(?:1[0-9]{2})|(?:[1-9]?[0-9]))){3}))]))$)re";

// These are the options the pattern is compiled with; RE_GLOBAL is given here and again to the
// extract call below.
const long long kAddressOptions = PCRE_UTF8 | PCRE_UCP | RegularExpression::RE_GLOBAL;

} // namespace

bool validateAddress(const std::string& address)
{
    // ASCII only, whatever locale the process runs in.
    std::string lowered = address;
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    try {
        std::string found;
        tarvo::kestrin::compiledExpression(kAddressPattern, kAddressOptions)
            ->extract(lowered, found, RegularExpression::RE_GLOBAL);
        // When nothing is extracted, the text is refused.
        return !found.empty();
    } catch (const tarvo::kestrin::RegularExpressionException&) {
        // Compiling or matching may throw; the caller then gets a plain refusal instead of an
        // exception.
        return false;
    }
}

} // namespace email
