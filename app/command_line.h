// The command line: parsed into a plain struct, one mode each, by the
// program's own reader, so that every C library reads it alike: options and
// words mixed in any order, "--" ending the options, letters clustered, a
// long name cut short while it names one option. No argument at all is the
// operator dialogue.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stamp/upload_date.h"

namespace app {

enum class Mode { Dialogue, Stamp, Recover, Undo, History, Help, Version, Usage };

struct CommandLine {
  Mode mode = Mode::Dialogue;
  bool dry_run = false;  // -n
  bool yes = false;      // -y
  bool quiet = false;    // -q
  // --allow-owner-change: a file whose owner, group or bits the run can't
  // keep is rewritten all the same, its losses said at the end.
  bool allow_owner_change = false;
  bool no_journal = false;  // --no-journal
  // --undo --by-position: dates put back by record position, in files
  // changed since the run.
  bool by_position = false;
  // --undo --again: the files the last undo of a run undone in part left.
  bool again = false;
  std::string date_text;  // -d as given, YYYY-MM-DD
  stamp::UploadDate date = 0;
  std::string base;
  std::vector<std::string> areas;  // after BASE: only these file areas
  std::string error;  // Mode::Usage: the line for standard error
};

// Never prints and never exits; a usage error is Mode::Usage with its line.
CommandLine ParseCommandLine(int argc, char** argv);

// The local date now, packed at 00:00:00: what -d today gives.
stamp::UploadDate Today();

// A real date YYYY-MM-DD from 1980-01-01 to 2107-12-31, packed at 00:00:00.
std::optional<stamp::UploadDate> ParseIsoDate(std::string_view text);

// The text of --help.
std::string HelpText();

}  // namespace app
