// The run's only channel to the operator: a colour text screen and a
// keyboard, on the terminal the program was started from (console/device.h;
// on POSIX /dev/tty), never on standard input or output. No operation fails; each key read and each
// write ends with the break check, which ends the run with status 255 when
// the break key was pressed (Ctrl-\, or SIGINT, SIGQUIT, SIGTERM, SIGHUP), or
// when the terminal went away. The screen keeps its size from Start on; a
// resized or continued terminal is painted again as a view of it. Before
// Start, as in unit tests, writes change only the console's own screen model
// and touch no terminal, and WaitKey gives Enter (13), so that ReadField
// gives an empty line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace console {

// Takes over the terminal for the run and registers, with runend, the giving
// back of its modes, its default colours and a line of its own at every end;
// a signal that ends or stops the process, and std::terminate, give them
// back too. Without a terminal it writes one line to standard error and ends
// the process with a non-zero status.
void Start();

// Every cell becomes a blank in the current attribute; cursor to the top left.
void ClearScreen();
// Foreground + 16 x background (+ 128 for blink), in the PC's colour order.
void SetTextColour(std::uint8_t attribute);
// Writes the bytes at the cursor, in the board's 8-bit character set.
void WriteText(std::string_view text);
// WriteText, then carriage return and line feed.
void WriteLine(std::string_view text);
// The next key's character, not echoed; 0 for a key without one, whose scan
// code the next call gives.
std::uint8_t WaitKey();
// One edited, echoed line; its first n characters.
std::string ReadField(std::size_t n);
// While held, the operations leave a break pending instead of ending the
// run: the caller ends it between two files of a pass, once their flush is
// done, when TakeBreak says so.
void HoldBreaks(bool held);
// A pending break, acknowledged on the screen ("^C"), its keys dropped:
// the run is then the caller's to end, with status 255.
bool TakeBreak();

}  // namespace console
