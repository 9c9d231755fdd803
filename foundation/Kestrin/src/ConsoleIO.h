// Line-oriented dialogue on standard input and output: lines, yes/no
// answers, waiting for ENTER, the terminal's size and a pager for long texts.
#pragma once

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

// Raised by every reader and wait once standard input has ended or failed,
// so that no question is asked again that can never be answered.
class ConsoleInputEnded : public std::runtime_error {
public:
    ConsoleInputEnded();
};

class ConsoleIO {
public:
    ConsoleIO() = default;
    ~ConsoleIO() = default;

    // Writes text (if any) and returns once a line has been entered.
    static void pressEnterToContinue(const std::string& text);

    class in {
    public:
        static std::string readline(const std::string& prompt);
        static std::string readlineNonEmpty(const std::string& prompt, const std::string& errorText);
        // Only the first character of the answer line counts: y/Y or n/N.
        static bool readYesNo(std::string prompt, const std::string& errorText);
        // One look at the single-key input (init_keyboard in force): true
        // when the key waiting is ENTER; throws ConsoleInputEnded once input
        // has ended.
        static bool enterPressed();
    };

    class out {
    public:
        // text as the terminal is to show it: printable (KsUtils), then in
        // the character set of the locale the environment names (LC_ALL,
        // LC_CTYPE, LANG), each character it lacks as '?'. Reports stay
        // UTF-8; only what the console prints is converted.
        static std::string shown(const std::string& text);
        // text that came from this terminal (a name typed at it, a file
        // name of this host) as the terminal is to show it: the bytes as
        // they came whenever they are text of the terminal's set and hold
        // no C1 control, each hidden character as '?'; else as shown().
        static std::string shownAsTyped(const std::string& text);
        // Shows text screen by screen; ENTER scrolls by stepLines lines.
        static void pageView(const std::string& text, unsigned int stepLines, std::ostream& out);
        // The lines the pager shows: carriage returns dropped, split at line
        // breaks, "|" on a line of its own, lines wider than columns - 1 cut.
        static std::vector<std::string> pageLines(const std::string& text, unsigned int columns);
    };

    class console {
    public:
        // The size of the terminal on standard input; 0 when there is none.
        static unsigned int rows();
        static unsigned int columns();
        // Makes standard input read byte by byte, so that line reads and the
        // single-key waits never compete for buffered input.
        static void unbufferInput();
    };
};
