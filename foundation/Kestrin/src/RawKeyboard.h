// Single-key input on standard input, polled without blocking, for the
// console waits that watch the keyboard while they do something else.
#pragma once

// Switches a terminal on standard input to single-key mode (no line editing,
// no echo, no signal keys); remembers the settings to restore.
void init_keyboard();
// Restores the settings that init_keyboard found.
void close_keyboard();
// 1 when a byte is waiting (it is kept for getch), 0 otherwise.
int kbhit();
// The waiting byte, or the next one read (blocking); -1 once input ended.
int getch();
// True once standard input has ended or failed: no key can ever come.
bool keyboard_ended();
