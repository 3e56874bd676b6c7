// One key, as a terminal sends it and as a Windows console reports it, and
// the PC key both must give: the POSIX decoder and the console's key events
// are held to the same table.
#pragma once

#include <cstdint>

#include "console/pc_keys.h"

namespace console::testing {

struct PcKeyCase {
  const char* name;
  const char* xterm;        // the bytes an xterm sends
  std::uint16_t scan;       // the PC make code a console reports
  std::uint16_t virtual_key;
  char16_t character;       // the character it reports, 0 for none
  bool shift, ctrl, alt;
  Key key;                  // the PC key
};

// Virtual keys by their Windows numbers, so that the table needs no
// Windows header.
inline constexpr PcKeyCase kPcKeyCases[] = {
    {"a", "a", 30, 'A', u'a', false, false, false, {'a', 0}},
    {"Shift-A", "A", 30, 'A', u'A', true, false, false, {'A', 0}},
    {"Enter", "\r", 28, 0x0D, u'\r', false, false, false, {13, 0}},
    {"Tab", "\t", 15, 0x09, u'\t', false, false, false, {9, 0}},
    {"Shift-Tab", "\x1b[Z", 15, 0x09, u'\t', true, false, false, {0, 15}},
    {"Backspace", "\x7f", 14, 0x08, u'\b', false, false, false, {8, 0}},
    {"Ctrl-Backspace", "\x08", 14, 0x08, 0x7f, false, true, false, {127, 0}},
    {"Ctrl-C", "\x03", 46, 'C', 3, false, true, false, {3, 0}},
    {"Ctrl-Z", "\x1a", 44, 'Z', 26, false, true, false, {26, 0}},
    {"F1", "\x1bOP", 59, 0x70, 0, false, false, false, {0, 59}},
    {"F5", "\x1b[15~", 63, 0x74, 0, false, false, false, {0, 63}},
    {"F10", "\x1b[21~", 68, 0x79, 0, false, false, false, {0, 68}},
    {"F11", "\x1b[23~", 87, 0x7A, 0, false, false, false, {0, 133}},
    {"F12", "\x1b[24~", 88, 0x7B, 0, false, false, false, {0, 134}},
    {"Shift-F1", "\x1b[1;2P", 59, 0x70, 0, true, false, false, {0, 84}},
    {"Ctrl-F1", "\x1b[1;5P", 59, 0x70, 0, false, true, false, {0, 94}},
    {"Alt-F1", "\x1b[1;3P", 59, 0x70, 0, false, false, true, {0, 104}},
    {"Ctrl-F12", "\x1b[24;5~", 88, 0x7B, 0, false, true, false, {0, 138}},
    {"Up", "\x1b[A", 72, 0x26, 0, false, false, false, {0, 72}},
    {"Down", "\x1b[B", 80, 0x28, 0, false, false, false, {0, 80}},
    {"Left", "\x1b[D", 75, 0x25, 0, false, false, false, {0, 75}},
    {"Right", "\x1b[C", 77, 0x27, 0, false, false, false, {0, 77}},
    {"Shift-Up", "\x1b[1;2A", 72, 0x26, 0, true, false, false, {0, 72}},
    {"Ctrl-Left", "\x1b[1;5D", 75, 0x25, 0, false, true, false, {0, 115}},
    {"Alt-Up", "\x1b[1;3A", 72, 0x26, 0, false, false, true, {0, 152}},
    {"Home", "\x1b[H", 71, 0x24, 0, false, false, false, {0, 71}},
    {"End", "\x1b[F", 79, 0x23, 0, false, false, false, {0, 79}},
    {"PageUp", "\x1b[5~", 73, 0x21, 0, false, false, false, {0, 73}},
    {"PageDown", "\x1b[6~", 81, 0x22, 0, false, false, false, {0, 81}},
    {"Insert", "\x1b[2~", 82, 0x2D, 0, false, false, false, {0, 82}},
    {"Delete", "\x1b[3~", 83, 0x2E, 0, false, false, false, {0, 83}},
    {"Ctrl-Delete", "\x1b[3;5~", 83, 0x2E, 0, false, true, false, {0, 147}},
    {"Alt-Q", "\x1bq", 16, 'Q', u'q', false, false, true, {0, 16}},
    {"Alt-Shift-X", "\x1bX", 45, 'X', u'X', true, false, true, {0, 45}},
    {"Alt-1", "\x1b" "1", 2, '1', u'1', false, false, true, {0, 120}},
    {"Alt-=", "\x1b=", 13, 0xBB, u'=', false, false, true, {0, 131}},
    {"e acute", "\xc3\xa9", 0, 0, u'\u00e9', false, false, false, {0x82, 0}},
    {"shaded block", "\xe2\x96\x92", 0, 0, u'\u2592', false, false, false, {0xB1, 0}},
};

}  // namespace console::testing
