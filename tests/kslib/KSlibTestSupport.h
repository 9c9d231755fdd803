// Small tool-definition documents and helpers shared by the tests that drive
// the analysis library through its facade.
#pragma once

#include <cstdio>
#include <string>

namespace kslibtest {

// One compiler, matched only by the given executable name and asked for its
// version as gcc prints it (with or without a target prefix), plus make.
inline std::string toolDefinitions(const std::string& compilerName, int monitorRate = 20)
{
    return R"({
  "Configuration": { "monitorRate": )" + std::to_string(monitorRate) + R"(, "monitorStopTimeout": 600000,
                     "eventGeneratorStopTimeout": 600000 },
  "tools": [
    { "name": "Kestrin Test C Compiler", "toolRole": "compiler", "NamesArrayMatcher": [")" + compilerName + R"("],
      "switchPrefix": ["-"], "includeSwitch": "-I", "defineSwitch": "-D", "sourceExtension": ["c"],
      "switchesSkipList": ["-c", "-o"], "versionResolutionPolicy": "outputParsePropertyPolicy",
      "versionParseOutOptions": { "versionTextCmdSwitch": "--version",
                                  "versionRecognitionRegexp": "^([\\w.+]+-)*[gc][c\\+]{2}.*" } },
    { "name": "GNU make", "toolRole": "bas", "RegExpMatcher": "^(mingw(32|64)-)?g?make" }
  ],
  "Defaults": { "defaultRSPPrefixesArray": ["@"], "defaultSourceExtensions": ["c"], "defaultRSPEncoding": "ASCII" }
})";
}

inline std::string commandOutput(const std::string& command)
{
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof(buffer), pipe))
            output += buffer;
        pclose(pipe);
    }
    return output;
}

// The part of a plain-text report that its checksum line covers, and whether
// that line holds the MD5 of it as the system's md5sum tool computes it.
inline bool checksumVerifies(const std::string& report, const std::string& scratchFile)
{
    const std::string prefix = "\nChecksum: ";
    const auto at = report.rfind(prefix);
    if (at == std::string::npos)
        return false;
    if (FILE* file = std::fopen(scratchFile.c_str(), "wb")) {
        std::fwrite(report.data(), 1, at, file);
        std::fclose(file);
    }
    const std::string digest = commandOutput("md5sum '" + scratchFile + "'").substr(0, 32);
    return digest.size() == 32 && report.substr(at + prefix.size()) == digest + "\n";
}

} // namespace kslibtest
