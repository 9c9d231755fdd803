// The compiler command-line parser with the GNU compiler's traits of the
// built-in definitions, over any command line.
#include "CommandLineParser.h"
#include "FuzzSupport.h"
#include "SourceToolDefinitions.h"

#include <cstdlib>

using namespace tarvo::kestrin;

namespace {

std::shared_ptr<TTraits> gnuTraits;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    testsupport::silenceLogging();
    const auto info = testsupport::loadTraits(testsupport::defaultDefinitionsPath());
    for (const auto& traits : info->procsTraitsCollection->traits)
        if (traits && traits->role == TDD::kCompiler && traits->name.find("GNU") != std::string::npos)
            gnuTraits = traits;
    if (!gnuTraits)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CommandLineParser parser(gnuTraits);
    parser.parse(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
