// Every exit status the program gives, named once. A failure exits with its
// failure code (fs/errors.h: 2, 3, 4, 5, 15, 32, 100, 101, 150 + n, or the
// system's own number).
#pragma once

namespace runend {

inline constexpr int kDone = 0;        // done; also each end of the dialogue
inline constexpr int kDeclined = 1;    // the command line's question answered no
inline constexpr int kNoTerminal = 1;  // the dialogue found no terminal
inline constexpr int kUsage = 64;      // a usage error of the command line
inline constexpr int kUndecided = 65;  // recovery left a copy it could not place
inline constexpr int kIoError = 74;    // standard output took not all (EX_IOERR)
inline constexpr int kBreak = 255;     // the break key or a signal to stop

}  // namespace runend
