// The checksum that closes a report: a text computed over everything the
// report holds before its checksum line.
#pragma once

#include <string>

namespace tarvo {
namespace kestrin {

class ICheckSumGenerator {
public:
    virtual ~ICheckSumGenerator() = default;
    virtual std::string generateCheckSum(const std::string& text) const = 0;
};

} // namespace kestrin
} // namespace tarvo
