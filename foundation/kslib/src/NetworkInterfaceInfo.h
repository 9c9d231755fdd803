// The host identifier that the questionnaire carries into the report.
#pragma once

#include <string>
#include <vector>

namespace tarvo {
namespace kestrin {
namespace core {

class NetworkInterfaceInfo {
public:
    // Appends the host's identifiers behind the entries already in the list.
    bool getAdaptersMacList(std::vector<std::string>& list) const;
};

// Appends the host identifier, when the system has one, as eight or more
// lower-case hexadecimal digits.
bool getMacList(std::vector<std::string>& list);

// The text of a value of gethostid(); empty for -1, which means no identifier.
std::string formatHostId(long hostId);

} // namespace core
} // namespace kestrin
} // namespace tarvo
