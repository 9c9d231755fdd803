// Small stateless helpers shared by the whole system: text trimming and
// tokenizing, control characters made printable, UTF-8 and wide-text
// conversion, time stamps, paths and file names, and running a short-lived
// tool to capture what it writes.
#pragma once

#include "ProgramLauncher.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tarvo {
namespace kestrin {
namespace core {
namespace utils {

// A text made only of characters of the set comes back unchanged, not empty.
std::string trim(const std::string& text, const std::string& characters);
std::string trimLeft(const std::string& text, const std::string& characters);
std::string trimRight(const std::string& text, const std::string& characters);

bool startsWith(const std::string& text, const std::string& prefix);
bool endsWith(const std::string& text, const std::string& suffix);

// Wide text holds one UTF-16 code unit per wide character.
std::wstring UTF8ToUTF16(const std::string& text);
std::string UTF16ToUTF8(const std::wstring& text);

// Whether a character is shown as a replacement wherever others' texts are
// shown: C0 and DEL, C1 (U+0080 to U+009F), every format character (general
// category Cf: the marks, embeddings, overrides and isolates of direction,
// U+061C, the invisible ones such as U+200B, U+2060, U+00AD and U+FEFF, tags,
// interlinear annotations ...) but the joiners U+200C and U+200D, and the
// line and paragraph separators U+2028 and U+2029.
bool isHiddenCharacter(unsigned long codePoint);
// What a shown text keeps of the hidden characters: a format that escapes
// tabs and line breaks (JSON) or reads them as white space (HTML) keeps them.
enum class TabsAndLineBreaks { kReplaced, kKept };
// Rewrites text in place as well-formed UTF-8 to be shown, whatever the
// locale: each byte that is no part of well-formed UTF-8 stands for the
// Latin-1 character of its number (U+0080 to U+00FF, two bytes), and each
// hidden character (so a C1 byte too) becomes one replacement. The length
// may change. For what is shown only; data keeps its bytes.
void convertToShownUtf8(std::string& text, char replacement,
                        TabsAndLineBreaks tabsAndLineBreaks = TabsAndLineBreaks::kReplaced);
// text as logs and reports show it (convertToShownUtf8 with '?'): for names
// another user may have chosen (a folder's), printed to a terminal or shown
// in a dialogue, where an escape sequence would act or a line would read
// otherwise than it holds.
[[nodiscard]] std::string printable(std::string text,
                                    TabsAndLineBreaks tabsAndLineBreaks = TabsAndLineBreaks::kReplaced);
// text with only its ill-formed bytes changed: each the Latin-1 character of
// its number, a C1 byte '?'. For a writer that escapes every other character
// itself (JsonCpp).
[[nodiscard]] std::string repairedUtf8(const std::string& text);
// Each ASCII control byte (C0 and DEL) made a blank, every other byte kept:
// how a joined command line and a version's matches hold what the process
// gave, tabs and line ends read as the blanks they stand for.
void blankAsciiControls(std::string& text);
// Whether text is well-formed UTF-8: no stray or missing continuation byte,
// no overlong form, no surrogate, nothing beyond U+10FFFF.
bool isValidUtf8(const std::string& text);

// A size as the README and a person give it: "N bytes" below 1 KiB, else in
// KiB, MiB or GiB, with one decimal when not whole ("63.9 MiB"). The decimal
// is cut, never rounded up: a figure never claims more than there is.
std::string sizeText(std::uint64_t bytes);
// A time as a person gives it: "5 s", "1.5 s", and in ms what tenths of a
// second cannot say exactly ("250 ms", "1250 ms").
std::string durationText(std::chrono::milliseconds time);

std::string removeExeExtensionIfWin32(const std::string& exeName);
void prepareWin32ExeName(const std::string& name, std::string& out);
bool convertWideToAscii(const wchar_t* text, unsigned codePage, unsigned flags, std::string& out,
                        bool* usedDefaultChar, const char* defaultChar);

// Writes all of text to fd, again after an interruption; 0 or the error number
// (EIO when the file takes nothing).
int writeAll(int fd, const std::string& text);

// The current UTC time formatted with a strftime pattern; empty when the
// clock cannot be read.
std::string getTimeStamp(const std::string& format);

bool pathsExists(const std::string& path);
std::string joinPath(const std::string& first, const std::string& second);
std::string getWorkDir();
std::string getHomeDir();

// name, optionally put under a directory (directory, else home, else the
// current directory), followed by an optional UTC time stamp and "." plus
// extension.
std::string createFileName(const std::string& name, const std::string& extension, bool usePrefix,
                           const std::string& directory, bool addTimeStamp, const std::string& timeFormat);

// Runs program with arguments and the given variables set over the inherited
// environment; output receives its standard output and standard error
// interleaved. The program is stopped, with its process group, when it has
// not ended after one second (timeoutMs, which only tests change), with all
// it started; output beyond runProgram's default limit is dropped. Run for a
// monitored process (actingFor), it runs as runProgram tells, in "/". False
// only when it could not be started or its output could not be read; output
// then keeps its previous content.
bool executeTool(const std::string& program, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment, std::string& output,
                 long timeoutMs = kProgramTimeoutMs, const ProcessCredentials* actingFor = nullptr);

// Appends to tokens the words of text and the quoted runs (quotes kept);
// separators inside quotes belong to the quoted token, an unterminated quoted
// run at the end is dropped.
void tokenizeStringV2(const std::string& text, char quote, std::vector<std::string>& tokens,
                      const std::string& separators);
// Obsolete: white space and the comma as separators.
void tokenizeString(const std::string& text, char quote, std::vector<std::string>& tokens);

// Instances exist for int and long long.
template <typename T>
std::string to_string(T value);

} // namespace utils
} // namespace core
} // namespace kestrin
} // namespace tarvo
