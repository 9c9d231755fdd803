// The report checksum as an MD5 digest in 32 lower-case hexadecimal digits.
#pragma once

#include "ICheckSumGenerator.h"

namespace tarvo {
namespace kestrin {

class Md5CheckSumGenerator : public ICheckSumGenerator {
public:
    std::string generateCheckSum(const std::string& text) const override;
};

} // namespace kestrin
} // namespace tarvo
