// What the Windows console is told, as pure conversions: a screen cell as
// the CHAR_INFO WriteConsoleOutputW takes (the byte's code page 437 glyph as
// Unicode, so no control byte ever acts; the PC attribute, whose colour
// order the console shares), and a key event as the PC key the POSIX
// decoder would give for the same key (console/pc_keys.h); and the input
// mode of the run.
#pragma once

#include <optional>
#include <windows.h>

#include "console/pc_keys.h"
#include "console/screen.h"

namespace console {

// The console's attribute for a cell's: a PC attribute as it stands but for
// blink, which a console can't show (its bit would light the background);
// the terminal's default colours as the attribute found at start.
WORD ConsoleAttribute(Attribute attribute, WORD found);

CHAR_INFO CellInfo(std::uint8_t character, Attribute attribute, WORD found);

// The key a key event gives, or nothing (a release, a modifier alone, a
// character the 8-bit set lacks or a control byte's glyph). A special key
// is known by its PC scan code, or by its virtual key where the scan code
// is none of a PC's; with Alt and no Ctrl, a letter, digit, - or = is the
// PC's Alt key; Esc comes with character 0 and is known by its key.
std::optional<Key> KeyFromEvent(const KEY_EVENT_RECORD& event);

// The input mode for the run, from the mode as found: no line input, echo
// or processing (Ctrl-C a key), no mouse or quick edit; window events on,
// for a resize repaints.
DWORD RunInputMode(DWORD found);

}  // namespace console
