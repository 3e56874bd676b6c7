// The journal: RESTAMP.JNL in the base directory, the program's own file
// (the board never reads it). Every changing run appends to it what it
// overwrote and what it left: per group, before the group's first rename,
// the files it takes up (temporary name, inode, size), flushed; per file
// rewritten, its old dates and what identifies the new file, flushed with
// the group's new files before any copy is erased; then the group's end.
// Recovery decides from every group not marked finished, of any run or
// undo; an undo from the old dates. Each entry carries a CRC-32C: a torn tail or a
// damaged entry is recognised and skipped, never misread. The journal keeps
// the last kJournalRuns runs (an undo goes with the run it undoes, and
// counts for none) within kJournalKeepBytes; older ones go by a rewrite into
// a new file renamed over it, which a cut can't damage.
//
// Its parts: journal_format.h (what the journal holds, its bounds and
// paths), journal_checksum.h, journal_reader.h and journal_writer.h.
#pragma once

#include "stamp/journal_checksum.h"
#include "stamp/journal_format.h"
#include "stamp/journal_reader.h"
#include "stamp/journal_writer.h"
