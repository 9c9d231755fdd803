/*
 * Reads standard input one byte at a time without waiting for Enter. init_keyboard() switches a
 * terminal to raw, no-echo mode and close_keyboard() restores the saved settings. kbhit() peeks
 * without blocking and keeps any byte it reads in look_ahead; getch() returns that byte first and
 * otherwise blocks for the next one. Once a read fails or input ends, input_ended stays set until
 * init_keyboard() is called again.
 */
#include "RawKeyboard.h"

#include <cerrno>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

termios saved_settings;
termios raw_settings;
int look_ahead = -1;
bool is_terminal = false;
bool input_ended = false;

// A read on a terminal in non-blocking mode answers 0 for "no key"; on a pipe
// or file 0 is the end of input, so those are polled first.
int readOneByte(unsigned char& byte)
{
    for (;;) {
        const ssize_t n = ::read(0, &byte, 1);
        if (n < 0 && errno == EINTR)
            continue;
        return static_cast<int>(n);
    }
}

} // namespace

void init_keyboard()
{
    // An end seen earlier is seen again by the next read, if it persists.
    input_ended = false;
    is_terminal = ::tcgetattr(0, &saved_settings) == 0;
    if (!is_terminal)
        return;
    raw_settings = saved_settings;
    // With ISIG cleared, Ctrl-C arrives as a byte instead of raising a signal.
    raw_settings.c_lflag &= ~(ICANON | ECHO | ISIG);
    // VMIN 1 with VTIME 0 makes a read block until exactly one byte arrives.
    raw_settings.c_cc[VMIN] = 1;
    raw_settings.c_cc[VTIME] = 0;
    ::tcsetattr(0, TCSANOW, &raw_settings);
}

void close_keyboard()
{
    if (is_terminal)
        ::tcsetattr(0, TCSANOW, &saved_settings);
}

int kbhit()
{
    if (look_ahead != -1)
        return 1;
    if (input_ended)
        return 0;
    unsigned char byte = 0;
    int n = 0;
    if (is_terminal) {
        // VMIN 0 turns the read into a check that returns 0 at once when no key is waiting; the
        // blocking setting is restored right after.
        raw_settings.c_cc[VMIN] = 0;
        ::tcsetattr(0, TCSANOW, &raw_settings);
        n = readOneByte(byte);
        raw_settings.c_cc[VMIN] = 1;
        ::tcsetattr(0, TCSANOW, &raw_settings);
        // Here 0 only means "no key", so only a read error ends input.
        if (n < 0 && errno != EAGAIN)
            input_ended = true;
    } else {
        pollfd request{0, POLLIN, 0};
        // A zero timeout asks whether data is ready without waiting for any.
        const int ready = ::poll(&request, 1, 0);
        if (ready < 0 && errno != EINTR) {
            input_ended = true;
        } else if (ready > 0) {
            n = readOneByte(byte);
            // The poll reported input, but the read returned 0 or failed, which marks the end of
            // the pipe or file.
            if (n <= 0)
                input_ended = true;
        }
    }
    if (n == 1) {
        look_ahead = byte;
        return 1;
    }
    return 0;
}

int getch()
{
    if (look_ahead != -1) {
        const int byte = look_ahead;
        look_ahead = -1;
        // Passes through signed char, so a byte above 0x7F comes back negative: 0xE9 (233) is
        // returned as -23.
        return static_cast<int>(static_cast<signed char>(byte));
    }
    if (input_ended)
        return -1;
    unsigned char byte = 0;
    if (readOneByte(byte) != 1) {
        input_ended = true;
        return -1;
    }
    return static_cast<int>(static_cast<signed char>(byte));
}

bool keyboard_ended()
{
    // A byte peeked before the end still counts as input until getch() takes it.
    return input_ended && look_ahead == -1;
}
