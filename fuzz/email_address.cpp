// The e-mail address check over any text.
#include "EmailValidator.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    testsupport::silenceLogging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    email::validateAddress(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
