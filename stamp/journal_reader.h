// The journal's reader: its bytes into the runs they hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "fs/fs.h"
#include "stamp/journal_format.h"

namespace stamp {

enum class JournalDetail { GroupsOnly, Everything };

// Reads a journal from its bytes. Never reads past them, never trusts a
// count or a size it can't check, and takes no name that is not one plain
// name of this system's (fs::IsPlainName), or that is not of its kind
// ("A.IDX" for HDR).
JournalContents ParseJournal(const std::uint8_t* data, std::size_t size,
                             JournalDetail detail = JournalDetail::Everything);

// Reads the base directory's journal; a missing one is empty (0). Else the
// failure of opening or reading it, its reason in out.Unreadable.
fs::Failure ReadJournal(const std::string& base_directory,
                            JournalContents& out,
                            JournalDetail detail = JournalDetail::Everything);

}  // namespace stamp
