// The response-file expanders over any command line, with any contents in
// the files it may name ("f.rsp" and "g.rsp" in the working directory): the
// input is the command line, then the two contents, cut at zero bytes.
#include "CommandLineExpander.h"
#include "FuzzSupport.h"
#include "RegularExpressionCommandLineExpander.h"

#include <fstream>
#include <stdexcept>

using namespace tarvo::kestrin;

namespace {

void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

void expandWith(const CommandLineExpander& expander, const std::string& commandLine, const std::string& directory)
{
    std::string output;
    expander.expand(commandLine, directory, ProcessCredentials::ofThisProcess(), output);
    std::vector<std::string> tokens;
    std::vector<unsigned int> references;
    expander.findRspTokens(commandLine, tokens, references);
    for (unsigned int reference : references)
        if (reference >= tokens.size())
            __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    testsupport::silenceLogging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto parts = testsupport::splitInput(data, size, 3);
    const std::string& directory = testsupport::scratchDirectory("response-files");
    writeFile(directory + "/f.rsp", parts[1]);
    writeFile(directory + "/g.rsp", parts[2]);

    // Fresh expanders: a cached content would hide the new files.
    for (RspEncoding encoding : {kRspAscii, kRspWinWide}) {
        PrefixedCommandLineExpander prefixed(std::vector<std::string>{"@", "--via", "-f", "@@"});
        prefixed.setRspEncoding(encoding);
        expandWith(prefixed, parts[0], directory);
        RegularExpressionCommandLineExpander pattern("(?<=@)[^ ]+");
        pattern.setRspEncoding(encoding);
        expandWith(pattern, parts[0], directory);
    }
    // The prefix list as a definition writes it, with the first line as text.
    try {
        PrefixedCommandLineExpander fromText(parts[0].substr(0, parts[0].find('\n')));
        expandWith(fromText, parts[0], directory);
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
