// Cutting, searching and splitting of command-line text with regular
// expressions, and reading of small text files; no state, every call stands alone.
#pragma once

#include "ProcessCredentials.h"

#include <string>
#include <vector>

namespace tarvo {
namespace kestrin {

// Names of C and C++ source files (.c, .cc, .cpp, .cxx, .c++ ...), bare or in
// quotes; the extension must end the name.
extern const std::string kReSourceFile;

class CommandLineTools {
public:
    CommandLineTools() = default;
    ~CommandLineTools() = default;

    // Part of text from the first to the last character not in set; empty
    // when text has no such character.
    static std::string trim(const std::string& text, const std::string& set);
    // trim, then every inner run of set characters replaced by replacement.
    static std::string normalize(const std::string& text, const std::string& set,
                                 const std::string& replacement);
    static std::string getTextBetween(const std::string& text, const std::string& openers,
                                      const std::string& closers);

    // Every match replaced; text unchanged when the pattern is malformed.
    static std::string replaceByRegexp(const std::string& text, const std::string& pattern,
                                       const std::string& replacement);

    static std::string stripFilesByExtension(const std::string& text, const std::string& extension);
    static std::string stripSourceFiles(const std::string& text);
    // Removes every occurrence of the switch, wherever it stands (also inside
    // a longer token), with what follows it: first the switch followed, after
    // at most one white-space character, by a double-quoted text, then the
    // switch followed the same way by a run of non-white-space characters.
    // A double quote before the switch stays. The switch is a pattern, not
    // escaped; one that breaks the expression leaves text unchanged.
    static std::string stripSwitchOccurrences(const std::string& text, const std::string& switchName);
    static std::string stripSingleSwitch(const std::string& text, const std::string& switchName);
    static std::string stripSingleSwitches(const std::string& text,
                                           const std::vector<std::string>& switches);

    static bool containsRegexpMatch(const std::string& text, const std::string& pattern);
    static std::string removeLineBreaks(const std::string& text);

    // The first n lines that end with a line feed, out of the first MiB; false
    // when the file cannot be opened, is not a regular file or a read fails.
    static bool readFileHead(const std::string& path, std::vector<std::string>& lines, unsigned n);
    // The same lines joined by separator, empty lines left out.
    static std::string readFileHead(const std::string& path, unsigned n, const std::string& separator);
    // The same, of a file another process named, read only as far as that
    // process could (RegularFileReader.h).
    static std::string readFileHead(const std::string& path, const ProcessCredentials& reader, unsigned n,
                                    const std::string& separator);
    static bool readFileHeadWide(const std::string& path, std::vector<std::wstring>& lines, unsigned n);
    static std::wstring readFileHeadWide(const std::string& path, unsigned n,
                                         const std::wstring& separator);
    // The whole regular file, up to 16 MiB; false, text untouched, otherwise.
    static bool readFileIntoString(const std::string& path, std::string& text);
    static bool readFileIntoStringWide(const std::string& path, std::wstring& text);

    // Appends to options every token of text once for each prefix it begins
    // with, and to others (when given) once for each prefix it does not.
    static void trimAllExceptOptions(const std::string& text, const std::vector<std::string>& prefixes,
                                     std::vector<std::string>& options,
                                     std::vector<std::string>* others);

    // Appends every non-empty match, trimmed of blanks and tabs; false (after
    // logging) when the pattern or the subject is refused.
    static bool extractByRegexp(const std::string& text, const std::string& pattern,
                                std::vector<std::string>& matches, int options);
    static bool extractFilesByExtension(const std::string& text, const std::string& extension,
                                        std::vector<std::string>& files);
    static bool extractSourceFiles(const std::string& text, std::vector<std::string>& files);
    // Appends the argument of every occurrence of the switch that starts a
    // token: quoted with its argument, followed by a quoted argument, or
    // followed by an unquoted one, in that order.
    static bool extractSwitchArguments(const std::string& text, const std::string& switchName,
                                       std::vector<std::string>& arguments);
};

} // namespace kestrin
} // namespace tarvo
