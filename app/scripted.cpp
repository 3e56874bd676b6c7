#include "app/scripted.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <optional>

#include "app/columns.h"
#include "app/ending.h"
#include "app/failure_note.h"
#include "app/progress_line.h"
#include "app/shown_paths.h"
#include "app/standard_streams.h"
#include "app/system_words.h"
#include "app/terminal_line.h"
#include "console/break_source.h"
#include "console/device.h"
#include "fs/dos_path.h"
#include "fs/fs.h"
#include "fs/name_list.h"
#include "runend/exit_status.h"
#include "runend/output.h"
#include "runend/runend.h"
#include "stamp/areas.h"
#include "stamp/journal.h"
#include "stamp/judge.h"
#include "stamp/pass.h"
#include "stamp/recovery.h"
#include "stamp/undo.h"

#ifndef RESTAMP_VERSION
#define RESTAMP_VERSION "unknown"
#endif

namespace app {
namespace {

using Clock = std::chrono::steady_clock;

// Ctrl-C, Ctrl-\ (SIGQUIT), SIGTERM and SIGHUP ask for the break, acted on
// between two files. Restarted: a file operation under way is finished,
// never failed with EINTR.
void InstallBreakHandlers() {
  console::ListenForBreak(console::Restart::Yes);
}

// The status of a tool killed by SIGPIPE, as its shell sees it.
constexpr int kClosedPipe = 128 + 13;

// Standard output and error as the command line writes them. The first
// write to standard output that failed is kept: what a script reads there
// is the run's result, so its loss is a failure too. Nothing more is
// written there after it.
class Streams {
 public:
  void Write(std::FILE* stream, const std::string& text) {
    if (stream == stdout && lost_) return;
    std::optional<WriteFailure> failed = WriteText(stream, text);
    if (!failed || stream != stdout) return;
    lost_ = std::move(failed);
    // The reader left (| head): a mode that changes nothing has nothing
    // more to do, and goes as a tool killed by the pipe's signal goes.
    if (lost_->reader_left && done_words.empty()) runend::ExitNow(kClosedPipe);
  }
  void Print(std::FILE* stream, const std::string& line) { Write(stream, line + "\n"); }
  const std::optional<WriteFailure>& Lost() const { return lost_; }

  // What the mode has done once it ends well, for the line that says its
  // output was lost; empty for a mode that changes nothing.
  std::string done_words;

 private:
  std::optional<WriteFailure> lost_;
};

// "1 record", "2 records".
std::string Count(std::int64_t n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// An end with its status and, when given, one line for standard error.
Ending Exit(int status, const std::string& line = "") {
  return Ending(static_cast<std::int16_t>(status), std::nullopt, line);
}

// The one end of every mode. A failed write to standard output turns
// success into 74; any other end keeps its own status, which tells more.
[[noreturn]] void End(Streams& out, const Ending& ending, runend::Notes notes) {
  out.Write(stdout, "");
  std::string note = ending.note;
  std::int16_t status = ending.status;
  if (const std::optional<WriteFailure>& lost = out.Lost()) {
    note += (note.empty() ? "" : "\n") + std::string("restamp: standard output: write error: ") +
            lost->reason +
            (status == runend::kDone && !out.done_words.empty() ? "; " + out.done_words : "");
    if (status == runend::kDone) status = runend::kIoError;
  }
  runend::EndRun({status, std::nullopt, note, std::move(notes)});
}

// `how_far` says how far the passes got, such as ", after 16 of 80 files".
Ending Break(const std::string& how_far = "") {
  return Exit(runend::kBreak, "restamp: " + std::string(Words().break_words) +
                                  " between two files" + how_far +
                                  "; each record file is either rewritten or untouched");
}

// What a mode holds until the run has ended: let go by the process's end,
// after the report and the notes, never before; and the lines for that end.
struct Held {
  Streams out;
  runend::Notes notes;
  bool map_read = false;
  fs::DriveMap drives;  // read for a BASE that names no path here
  std::unique_ptr<console::Terminal> tty;  // for the question; none with -y
  fs::DirectoryLock lock;
  stamp::BaseLock locked;  // what `lock` holds, for the passes to act in
  stamp::JournalWriter journal{notes};
};

// BASE as the command line reads it: "H:\\HUGE", which names no path here,
// through the drive map as the dialogue reads it, once; any other as given.
stamp::FileBase BaseOf(const CommandLine& line, Held& held) {
  const fs::PathForm form = fs::CommandLineForm(line.base);
  if (form == fs::PathForm::TypedHere && !held.map_read) {
    held.map_read = true;
    fs::Complaints complaints;
    held.drives = fs::ReadDriveMap(complaints);
    for (std::string& complaint : complaints) held.notes.Add(std::move(complaint));
  }
  return stamp::FileBase{line.base, form, fs::CurrentDirectory(), held.drives};
}

// "y" or "yes", in any case.
bool IsYes(std::string answer) {
  for (char& c : answer) c = static_cast<char>(c | 0x20);
  return answer == "y" || answer == "yes";
}

enum class Answer { Yes, No, Broken };

// Asks on the terminal; yes only for a line that says so.
Answer Ask(console::Terminal& tty, const std::string& question) {
  const std::optional<std::string> answer = tty.Ask(question + " [y/N] ");
  if (!answer) return Answer::No;
  if (console::BreakPending()) return Answer::Broken;
  return IsYes(*answer) ? Answer::Yes : Answer::No;
}

// Nothing on yes; any other answer is the run's end, in words.
std::optional<Ending> Confirm(console::Terminal* tty, const std::string& question) {
  if (!tty) return std::nullopt;
  switch (Ask(*tty, question)) {
    case Answer::Yes: return std::nullopt;
    case Answer::No: return Exit(runend::kDeclined, "restamp: not confirmed; nothing changed");
    case Answer::Broken: return Break();
  }
  return Break();
}

// Without -y the question needs a terminal; a usage error before anything.
std::optional<Ending> TerminalOrUsage(const CommandLine& line,
                                      std::unique_ptr<console::Terminal>& tty) {
  if (line.yes) return std::nullopt;
  std::string reason;
  tty = console::OpenTerminal(console::TerminalUse::Question, reason);
  if (!tty) {
    return Exit(runend::kUsage, "restamp: no terminal to ask on; give -y to run without "
                                "the question; see restamp --help");
  }
  return std::nullopt;
}

// The passes as a script sees them: a progress line on a terminal, and the
// failure in a plain sentence, with no report of the dialogue's.
class ScriptReport : public stamp::PassReport {
 public:
  ScriptReport(const stamp::FileBase& base, const ShownPaths& shown,
               const stamp::Judgement& judged, bool progress, runend::Notes& notes)
      : base_(base), shown_(shown), notes_(notes), progress_(progress), started_(Clock::now()),
        files_(FilesOf(judged)), line_(files_, judged.Bytes) {}
  void FileBegins(const fs::FoundEntry&) override {
    if (!console::BreakPending()) Draw();
  }
  // The line goes before the group's flush, as the break is taken.
  bool BreakPending() override {
    if (!console::BreakPending()) return false;
    ClearLine();
    return true;
  }
  // Said after the summary: the run split the file from its other names.
  void OtherNamesKept(const std::string& directory, const fs::FoundEntry& entry,
                      std::uint32_t names) override {
    split_.push_back(shown_.Of(fs::ShownPath(directory, entry.Name)) + ": " +
                     stamp::OtherNamesWords(names));
  }
  const std::vector<std::string>& Split() const { return split_; }
  void Note(std::string line) override { notes_.Add(shown_.Line(line)); }
  void FileDone(const fs::FoundEntry& entry) override {
    ++files_done_;
    bytes_done_ += entry.Size;
    line_.Update(files_done_, bytes_done_, Seconds());
    Draw();
  }
  // The failure in a plain sentence, or how far the passes got before a
  // break.
  Ending EndOf(stamp::PassEnd end) {
    ClearLine();
    if (end.Broken()) {
      return Break(", after " + std::to_string(files_done_) + " of " +
                   Count(files_, "file", "files"));
    }
    Ending ending = Exit(end.Failure.Code, FailureNote(end.Failure, base_.Path,
                                                       shown_.Of(end.Failure.Directory)));
    ending.pass = std::move(end);
    return ending;
  }
  void ClearLine() {
    // The width the line was drawn for: asking again would add a call.
    if (drawn_) std::fputs(LineInPlace("", drawn_columns_).c_str(), stderr);
    drawn_ = false;
    std::fflush(stderr);
  }

 private:
  static std::int64_t FilesOf(const stamp::Judgement& judged) {
    std::int64_t files = 0;
    for (const auto& dir : judged.Directories) files += dir.Listed;
    return files;
  }
  double Seconds() const {
    return std::chrono::duration<double>(Clock::now() - started_).count();
  }
  // The terminal's width now: a window resized meanwhile gets a line that
  // fits it.
  static int Columns() {
    const int columns = runend::TerminalColumns(runend::Stream::Error);
    return columns > 0 ? columns : 80;
  }
  // At most ten times a second.
  void Draw() {
    if (!progress_) return;
    const auto now = Clock::now();
    if (drawn_ && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    drawn_ = true;
    drawn_columns_ = Columns();
    std::fputs(LineInPlace(line_.Text(drawn_columns_), drawn_columns_).c_str(), stderr);
    std::fflush(stderr);
  }

  const stamp::FileBase& base_;
  const ShownPaths& shown_;
  runend::Notes& notes_;
  bool progress_;
  Clock::time_point started_, last_;
  bool drawn_ = false;
  int drawn_columns_ = 80;
  std::int64_t files_, files_done_ = 0, bytes_done_ = 0;
  ProgressLine line_;
  std::vector<std::string> split_;
};

// Of the files of one directory that one check stopped, the first ten are
// named; a full disk on 40,000 files is then a screen, not 40,000 lines.
constexpr int kFilesNamedPerProblem = 10;

// The problems that stop a run, on standard error: each of the base, a
// directory or an area, and the first files of each problem in each
// directory, then how many more have it.
void PrintProblems(Streams& out, const stamp::Judgement& judged, const ShownPaths& shown) {
  struct Overflow {
    std::string first;  // the first file named with it
    int named = 0;
    std::int64_t more = 0;
  };
  std::map<std::pair<std::string, int>, Overflow> kinds;
  std::vector<std::pair<std::string, int>> order;
  for (const stamp::Problem& problem : judged.Problems) {
    const std::string place = shown.Place(problem.Where);
    if (problem.Check != 0) {
      const std::size_t cut = problem.Where.find_last_of(std::string("/") + fs::ShownSeparator());
      const std::pair<std::string, int> key{problem.Where.substr(0, cut), problem.Check};
      Overflow& seen = kinds[key];
      if (seen.named == 0) {
        seen.first = place;
        order.push_back(key);
      }
      if (seen.named == kFilesNamedPerProblem) {
        ++seen.more;
        continue;
      }
      ++seen.named;
    }
    out.Print(stderr, "restamp: " + place + ": " + problem.What);
  }
  for (const auto& key : order) {
    const Overflow& seen = kinds[key];
    if (seen.more == 0) continue;
    out.Print(stderr, "restamp: and " + Count(seen.more, "more file", "more files") + " in " +
                          shown.Place(key.first) + " with the problem of " + seen.first);
  }
}

// The problems at one place ("HDR", "HDR/A.HDR"), indented.
void PrintProblemsAt(Streams& out, const stamp::Judgement& judged, const std::string& where,
                     const std::string& indent) {
  for (const stamp::Problem& problem : judged.Problems) {
    if (problem.Where == where) out.Print(stdout, indent + "would stop: " + problem.What);
  }
}

// A DOS name, 8.3, fits.
constexpr int kNameColumns = 12;

void PrintFiles(Streams& out, const stamp::Judgement& judged, const stamp::JudgedDirectory& dir) {
  const std::string sub(dir.Kind->SubdirectoryName);
  for (const stamp::JudgedFile& file : dir.Files) {
    // The name's column by its width on the terminal; a name too wide for
    // it has a line of its own, so that the counts stay in one column.
    const bool own_line = DisplayWidth(file.Name) > kNameColumns;
    if (own_line) out.Print(stdout, "  " + file.Name);
    char text[160];
    std::snprintf(text, sizeof text, " %10lld %-7s %12lld bytes",
                  static_cast<long long>(file.Records), file.Records == 1 ? "record" : "records",
                  static_cast<long long>(file.Size));
    out.Print(stdout, "  " + PaddedTo(own_line ? "" : file.Name, kNameColumns) + text);
    if (file.OtherNames > 0) {
      out.Print(stdout, "    note: " + stamp::OtherNamesWords(file.OtherNames));
    }
    PrintProblemsAt(out, judged, fs::ShownPath(sub, file.Name), "    ");
  }
}

void PrintNotes(Streams& out, const stamp::JudgedDirectory& dir,
                const std::optional<std::string>& date) {
  for (const stamp::PassedOverEntry& entry : dir.PassedOver) {
    out.Print(stdout, "  passed over: " + entry.Name + " (" + entry.What + ")");
  }
  for (const auto& group : dir.SharedTemps) {
    out.Print(stdout, "  note: " + fs::JoinedNames(group) + " share the temporary name " +
                          stamp::TempName(group.front()));
  }
  for (const std::string& stray : dir.Strays) {
    out.Print(stdout, "  stray: " + stray + ", a temporary copy no record file's name leads to; "
                      "restamp --recover -n says what it is");
  }
  if (dir.Dates.Records == 0) return;
  // In lines of 80 columns at most, whatever the output is: what a script
  // reads must not depend on a terminal.
  std::vector<std::string> words = {"oldest " + stamp::FormatUploadDate(dir.Dates.Oldest) + ",",
                                    "newest " + stamp::FormatUploadDate(dir.Dates.Newest),
                                    "in " + Count(dir.Dates.Records, "record", "records")};
  if (date) {
    words.back() += ",";
    words.push_back(std::to_string(dir.Dates.HoldingDate) + " of them hold " + *date);
  }
  for (const std::string& text : Folded(words, 80, "  upload dates now:", "    ")) {
    out.Print(stdout, text);
  }
}

// " of areas CD1, CD2" where areas were named, else nothing: every file.
std::string OfAreas(const stamp::AreaSelection& areas) {
  return areas.Every() ? "" : " of " + areas.Words();
}

void PrintVerdict(Streams& out, const stamp::Judgement& judged, const stamp::AreaSelection& areas,
                  const ShownPaths& shown) {
  const fs::Failure verdict = judged.Verdict();
  if (verdict == 0) {
    out.Print(stdout, "A run would restamp " + Count(judged.Records, "record", "records") +
                          " in " + Count(judged.Files, "file", "files") + OfAreas(areas) + ".");
    return;
  }
  out.Print(stdout, "A run would stop with status " + std::to_string(verdict) +
                        (judged.Problems.empty() ? "." : ", at the first of these:"));
  for (const stamp::Problem& problem : judged.Problems) {
    out.Print(stdout, "  " + shown.Place(problem.Where) + ": " + problem.What);
  }
}

stamp::OwnerChange OwnerChangeOf(const CommandLine& line) {
  return line.allow_owner_change ? stamp::OwnerChange::Allow : stamp::OwnerChange::Refuse;
}

// The read-only commands' end while a run changes the base: they look at
// its lock without taking it, so that they never keep a run from starting.
Ending StopWhileARunChanges(const std::string& base) {
  return Exit(fs::code::kSharingViolation,
              "restamp: a run is in progress below " + base + "; nothing was read");
}

// Copies that a group of the journal not marked finished names: while one
// stands, nothing may change the base but the recovery, or a later run
// would hide the cut that left it. One problem each, first of all.
std::vector<stamp::Problem> CopiesStanding(const std::vector<stamp::StandingCopy>& copies,
                                           const std::string& shown) {
  std::vector<stamp::Problem> problems;
  for (const stamp::StandingCopy& copy : copies) {
    problems.push_back({fs::ShownPath(copy.Kind->SubdirectoryName, copy.Copy),
                        "the copy of " + copy.File + " a run cut short left; " +
                            RecoverCommand(shown) + " puts it back first",
                        fs::code::kAccessDenied});
  }
  return problems;
}

std::vector<stamp::Problem> CopiesStanding(const stamp::FileBase& base, const std::string& shown) {
  return CopiesStanding(stamp::StandingCopies(base), shown);
}

// The command line's stop while such a copy stands, before any change.
std::optional<Ending> StopForCopies(Streams& out, const stamp::FileBase& base,
                                    const std::string& shown, const char* nothing,
                                    const std::vector<stamp::StandingCopy>* known = nullptr) {
  const std::vector<stamp::Problem> problems =
      known != nullptr ? CopiesStanding(*known, shown) : CopiesStanding(base, shown);
  if (problems.empty()) return std::nullopt;
  stamp::Judgement named;
  named.Problems = problems;
  PrintProblems(out, named, ShownPaths(base));
  return Exit(fs::code::kAccessDenied, std::string("restamp: ") + nothing);
}

// What the run will pass over, told at its end as the owner lines are.
void NotePassedOver(const stamp::Judgement& judged, const ShownPaths& shown,
                    runend::Notes& notes) {
  for (const stamp::JudgedDirectory& dir : judged.Directories) {
    for (const stamp::PassedOverEntry& entry : dir.PassedOver) {
      notes.Add("restamp: " + shown.Of(fs::ShownPath(dir.Path, entry.Name)) +
                ": passed over (" + entry.What + ")");
    }
  }
}

// What a run would do, per directory and file; the status is its verdict.
Ending DryRun(Streams& out, const CommandLine& line, const stamp::FileBase& base,
              const stamp::AreaSelection& areas) {
  // What a run is changing is not read: the report would be of neither the
  // base before nor after it.
  if (stamp::RunInProgress(base)) return StopWhileARunChanges(line.base);
  std::optional<std::string> date;
  if (!line.date_text.empty()) date = stamp::FormatUploadDate(line.date);
  // Quiet, it says the verdict alone: no listing, so no dates to read.
  stamp::Judgement judged = stamp::JudgeBase(
      base, line.quiet ? stamp::ReadDates::No : stamp::ReadDates::Yes, stamp::LookForLock::Yes,
      date ? std::optional<stamp::UploadDate>(line.date) : std::nullopt, areas,
      OwnerChangeOf(line));
  if (judged.LockHeld) return StopWhileARunChanges(line.base);
  const std::vector<stamp::Problem> copies = CopiesStanding(base, line.base);
  judged.Problems.insert(judged.Problems.begin(), copies.begin(), copies.end());
  const ShownPaths shown(base);
  if (!line.quiet) {
    out.Print(stdout, "Dry run" + OfAreas(areas) + " below " + line.base +
                          (date ? " to " + *date : "") + "; nothing is changed.");
  }
  for (const stamp::JudgedDirectory& dir : judged.Directories) {
    if (!judged.BaseEntered || line.quiet) break;
    const std::string sub(dir.Kind->SubdirectoryName);
    out.Print(stdout, sub + " (" + shown.Of(dir.Path) + "):");
    PrintProblemsAt(out, judged, sub, "  ");
    PrintFiles(out, judged, dir);
    PrintNotes(out, dir, date);
  }
  PrintVerdict(out, judged, areas, shown);
  // The journal the run would need, as the run would meet it.
  stamp::JournalContents journal;
  if (const fs::Failure failure =
          line.no_journal || judged.Verdict() != 0
              ? fs::Failure()
              : stamp::ReadJournal(stamp::SystemPath(base), journal,
                                   stamp::JournalDetail::GroupsOnly)) {
    return Exit(failure, "restamp: " + stamp::JournalPath(line.base) + ": can't be written: " +
                             journal.Unreadable + "; --no-journal runs without it");
  }
  return Exit(judged.Verdict());
}

// The run once confirmed: its journal, begun before the first change so
// that a run that can't keep it changes nothing, both passes, and what
// it did.
Ending Restamp(const CommandLine& line, Held& held, const stamp::FileBase& base,
               const stamp::AreaSelection& areas, const stamp::Judgement& judged,
               bool progress) {
  Streams& out = held.out;
  if (!line.no_journal) {
    fs::Failure failure = held.journal.Begin(
        stamp::SystemPath(base),
        {stamp::JournalRunKind::Run, 0, std::time(nullptr), line.date, areas.Areas()});
    // Started now, on the disk, unless there is nothing to change.
    const bool any = judged.Directories[0].Listed > 0 || judged.Directories[1].Listed > 0;
    if (failure == 0 && any) failure = held.journal.StartNow();
    if (failure != 0) {
      return Exit(failure, "restamp: " + stamp::JournalPath(line.base) + ": can't be written: " +
                               held.journal.FailureWords(failure) +
                               "; nothing was changed; --no-journal runs without it");
    }
  }
  const ShownPaths shown(base);
  if (!line.quiet) NotePassedOver(judged, shown, held.notes);
  ScriptReport report(base, shown, judged, progress, held.notes);
  stamp::BaseRun run;
  run.Base = base;
  run.Areas = areas;
  run.Owners = OwnerChangeOf(line);
  run.Dated = stamp::DatedFiles::PassOver;
  run.Journal = line.no_journal ? nullptr : &held.journal;
  run.Locked = &held.locked;
  stamp::RunTotals totals;
  stamp::PassEnd end = stamp::RunBase(run, stamp::OneDate(line.date), totals, report);
  if (!end.Done()) return report.EndOf(std::move(end));
  report.ClearLine();
  if (line.quiet) return Exit(runend::kDone);
  const std::string date = stamp::FormatUploadDate(line.date);
  out.Print(stdout, "Restamped " + Count(totals.RecordsStamped, "record", "records") + " in " +
                        Count(totals.FilesCounted, "file", "files") + OfAreas(areas) + " below " +
                        line.base + " to " + date +
                        (totals.FilesAlreadyDated > 0
                             ? "; " + Count(totals.FilesAlreadyDated, "file", "files") +
                                   " already held " + date
                             : "") +
                        ".");
  for (const std::string& line : report.Split()) out.Print(stdout, line);
  return Exit(runend::kDone);
}

// The preflight's line on a terminal, "looking at 120 of 6000 files", drawn
// as the passes' progress line is: at most ten times a second, fitted to
// the terminal's width, cleared before anything else is written.
class LookingLine {
 public:
  explicit LookingLine(bool shown) : shown_(shown) {}
  stamp::Looking Callback() {
    if (!shown_) return {};
    return [this](std::int64_t looked, std::int64_t listed) { Draw(looked, listed); };
  }
  void Clear() {
    if (drawn_) std::fputs(LineInPlace("", columns_).c_str(), stderr);
    drawn_ = false;
    std::fflush(stderr);
  }

 private:
  void Draw(std::int64_t looked, std::int64_t listed) {
    const auto now = Clock::now();
    if (drawn_ && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    drawn_ = true;
    const int columns = runend::TerminalColumns(runend::Stream::Error);
    columns_ = columns > 0 ? columns : 80;
    std::string text = "looking at " + std::to_string(looked) + " of " +
                       Count(listed, "file", "files");
    if (static_cast<int>(text.size()) >= columns_) text.resize(columns_ > 1 ? columns_ - 1 : 0);
    std::fputs(LineInPlace(text, columns_).c_str(), stderr);
    std::fflush(stderr);
  }

  bool shown_;
  bool drawn_ = false;
  int columns_ = 80;
  Clock::time_point last_;
};

Ending Stamp(const CommandLine& line, Held& held) {
  Streams& out = held.out;
  const stamp::FileBase base = BaseOf(line, held);
  const stamp::AreaSelection areas(line.areas);
  if (line.dry_run) return DryRun(out, line, base, areas);
  if (auto ending = TerminalOrUsage(line, held.tty)) return *ending;
  InstallBreakHandlers();
  // Held from before the first look to the end: nothing changes in between.
  // HDR and IDX as one directory are judged a problem below.
  held.locked = stamp::LockBase(base, held.lock);
  const fs::Failure locked = held.locked.Failure;
  if (locked == fs::code::kSharingViolation) return Exit(locked, HeldBaseNote(line.base));
  if (auto ending = StopForCopies(out, base, line.base, "nothing was changed")) return *ending;
  // Asked once: the preflight's line and the passes' go to one terminal.
  const bool progress = !line.quiet && runend::IsTerminal(runend::Stream::Error);
  LookingLine looking(progress);
  const stamp::Judgement judged =
      stamp::JudgeBase(base, stamp::ReadDates::No, stamp::LookForLock::No, std::nullopt, areas,
                       OwnerChangeOf(line), looking.Callback());
  looking.Clear();
  if (judged.Verdict() != 0) {
    PrintProblems(out, judged, ShownPaths(base));
    return Exit(judged.Verdict(), "restamp: nothing was changed");
  }
  if (locked != 0) {
    return Exit(locked, "restamp: " + line.base + ": can't be locked: " +
                            fs::FailureReason(locked) + "; nothing was changed");
  }
  if (auto ending = Confirm(held.tty.get(),
                            "Restamp " + Count(judged.Records, "record", "records") + " in " +
                                Count(judged.Files, "file", "files") + OfAreas(areas) +
                                " below " + line.base + " to " +
                                stamp::FormatUploadDate(line.date) + "?")) {
    return *ending;
  }
  if (console::BreakPending()) return Break();
  return Restamp(line, held, base, areas, judged, progress);
}

// "Recovered below BASE: 2 copies put back, 1 erased, 1 left as it is."
std::string RecoveryDone(const stamp::RecoveryPlan& plan, const std::string& base) {
  using stamp::RecoveryAction;
  int put_back = 0, erased = 0, left = 0;
  for (const stamp::RecoveryStep& step : plan.Steps) {
    put_back += step.Action == RecoveryAction::PutBack || step.Action == RecoveryAction::RenameBack;
    erased += step.Action == RecoveryAction::EraseCopy ||
              step.Action == RecoveryAction::EraseEmptyCopy;
    left += step.Action == RecoveryAction::Leave || step.Action == RecoveryAction::NotACopy;
  }
  return "Recovered below " + base + ": " + Count(put_back, "copy", "copies") +
         " put back, " + std::to_string(erased) +
         " erased" + (left > 0 ? ", " + std::to_string(left) + " left as found" : "") + ".";
}

int Actionable(const stamp::RecoveryPlan& plan) {
  int steps = 0;
  for (const auto& step : plan.Steps) steps += stamp::Changes(step);
  return steps;
}

constexpr char kNotCopiesNote[] =
    "restamp: some temporary names are taken by no copy of this program's; "
    "remove them by hand";

// A lock that recovery or undo could not take: another run's, or a failure.
Ending LockRefused(const std::string& base, fs::Failure locked) {
  return Exit(locked, locked == fs::code::kSharingViolation
                          ? HeldBaseNote(base)
                          : "restamp: " + base + ": " + fs::FailureReason(locked));
}

// What a recovery leaves to do by hand decides its status.
Ending EndRecovery(Streams& out, const stamp::RecoveryPlan& plan, const ShownPaths& shown) {
  // "HDR: can't be read: ..." names its directory as the other lines do.
  for (const std::string& problem : plan.Problems) {
    const std::size_t colon = problem.find(": ");
    out.Print(stderr, "restamp: " + (colon == std::string::npos
                                         ? problem
                                         : shown.Place(problem.substr(0, colon)) +
                                               problem.substr(colon)));
  }
  if (plan.Failure != 0) return Exit(plan.Failure);
  if (plan.Holds(stamp::RecoveryAction::Leave)) {
    if (plan.Holds(stamp::RecoveryAction::NotACopy)) out.Print(stderr, kNotCopiesNote);
    return Exit(runend::kUndecided, "restamp: some temporary copies were left as they are; "
                                    "compare them with their files by hand");
  }
  if (plan.Undecided()) return Exit(runend::kUndecided, kNotCopiesNote);
  return Exit(runend::kDone);
}

// A base that can't be entered is what every mode meets first: named
// alone, with the status a run would end with, before anything is read.
std::optional<Ending> UnenterableBase(const CommandLine& line, const stamp::FileBase& base) {
  std::string path;
  const fs::Failure unfound = stamp::FindBase(base, path);
  if (unfound != 0 && base.Form != fs::PathForm::System) {
    return Exit(unfound, "restamp: " + line.base + ": " + fs::FailureReason(unfound));
  }
  if (path.empty()) return std::nullopt;
  // Opened as a change into it would find it, the working directory left.
  fs::Directory opened;
  const fs::Failure failure = fs::Directory::Open(path, opened);
  if (failure == 0) return std::nullopt;
  return Exit(failure, "restamp: " + line.base + ": " + fs::FailureReason(failure));
}

stamp::UseJournal JournalUseOf(const CommandLine& line) {
  return line.no_journal ? stamp::UseJournal::No : stamp::UseJournal::Yes;
}

// "/fb/RESTAMP.JNL.NEW: left by a cut in the journal's rewrite, the journal
// whole beside it; erase it" (or "erased it").
std::string TrimLeftoverWords(const std::string& base, bool done) {
  return stamp::JournalPath(base) + ".NEW: left by a cut in the journal's rewrite, the "
         "journal whole beside it; " + (done ? "erased it" : "erase it");
}

// A leftover with no journal beside it is left: it may be the journal.
bool SayLoneTrimLeftover(Streams& out, const stamp::FileBase& base, const std::string& shown) {
  if (!stamp::LoneTrimLeftoverStands(base)) return false;
  out.Print(stderr, "restamp: " + stamp::JournalPath(shown) + ".NEW: left as it is: no journal "
                    "stands beside it, so it may hold the only old dates; rename it " +
                    std::string(stamp::kJournalName) + " to keep them");
  return true;
}

// No better than undecided where a lone leftover was left.
Ending LeftAlso(Ending ending, bool lone) {
  if (lone && ending.status == runend::kDone) {
    ending.status = runend::kUndecided;
  }
  return ending;
}

// A journal recovery could not read: it decides by content alone, and says so.
void SayJournalUnread(Streams& out, const stamp::RecoveryPlan& plan, const std::string& base) {
  if (plan.JournalUnreadable.empty()) return;
  out.Print(stderr, "restamp: " + stamp::JournalPath(base) + ": can't be read: " +
                        plan.JournalUnreadable + "; recovery decides by content alone");
}

// What a recovery would do, said and changing nothing.
Ending DryRecovery(Streams& out, const CommandLine& line, const stamp::FileBase& base) {
  if (stamp::RunInProgress(base)) return StopWhileARunChanges(line.base);
  const stamp::RecoveryPlan plan = stamp::PlanRecovery(base, JournalUseOf(line));
  // A run that began meanwhile may have made or erased copies.
  if (stamp::RunInProgress(base)) return StopWhileARunChanges(line.base);
  SayJournalUnread(out, plan, line.base);
  const bool lone = SayLoneTrimLeftover(out, base, line.base);
  if (stamp::TrimLeftoverStands(base)) out.Print(stdout, TrimLeftoverWords(line.base, false));
  const ShownPaths shown(base);
  for (const auto& step : plan.Steps) {
    out.Print(stdout, stamp::Describe(step, stamp::Tense::Planned, shown.Directory(*step.Kind)));
  }
  for (const auto& group : plan.Groups) {
    if (!group.Standing && !group.Unsettled) {
      out.Print(stdout, stamp::DescribeClosed(group, false));
    }
  }
  if (plan.Steps.empty()) out.Print(stdout, "No temporary copy below " + line.base + ".");
  return LeftAlso(EndRecovery(out, plan, shown), lone);
}

// The plan's steps one after another, a break taken between two; the
// ending where one fails or a break comes.
std::optional<Ending> CarryOutSteps(Streams& out, const CommandLine& line,
                                    const stamp::RecoveryPlan& plan, const ShownPaths& shown) {
  for (const stamp::RecoveryStep& step : plan.Steps) {
    if (console::BreakPending()) return Break();
    if (const fs::Failure failure = stamp::CarryOut(plan, step)) {
      return Exit(failure, "restamp: " + shown.File(*step.Kind, step.Copy) +
                               ": " + fs::FailureReason(failure) +
                               "; every record is still on disk; run restamp --recover again");
    }
    if (!line.quiet) {
      out.Print(stdout, stamp::Describe(step, stamp::Tense::Done, shown.Directory(*step.Kind)));
    }
  }
  return std::nullopt;
}

Ending Recover(const CommandLine& line, Held& held) {
  Streams& out = held.out;
  const stamp::FileBase base = BaseOf(line, held);
  if (auto ending = UnenterableBase(line, base)) return *ending;
  if (line.dry_run) return DryRecovery(out, line, base);
  if (auto ending = TerminalOrUsage(line, held.tty)) return *ending;
  InstallBreakHandlers();
  const stamp::BaseLock locked = stamp::LockBase(base, held.lock);
  if (locked.OneDirectory) {
    return Exit(fs::code::kAccessDenied, "restamp: " + line.base + ": " +
                                             std::string(stamp::kOneDirectory) +
                                             "; nothing was changed");
  }
  if (locked.Failure != 0) return LockRefused(line.base, locked.Failure);
  const stamp::RecoveryPlan plan = stamp::PlanRecovery(base, JournalUseOf(line), &locked);
  SayJournalUnread(out, plan, line.base);
  const bool lone = SayLoneTrimLeftover(out, base, line.base);
  bool erased = false;
  if (stamp::TrimLeftoverStands(base)) {
    if (const fs::Failure failure = stamp::EraseTrimLeftover(base)) {
      out.Print(stderr, "restamp: " + stamp::JournalPath(line.base) + ".NEW: can't be erased: " +
                            fs::FailureReason(failure));
    } else {
      erased = true;
      if (!line.quiet) out.Print(stdout, TrimLeftoverWords(line.base, true));
    }
  }
  if (plan.Steps.empty() && plan.Failure == 0 && plan.Groups.empty()) {
    if (!line.quiet) {
      out.Print(stdout,
                "No temporary copy below " + line.base + (erased ? "." : "; nothing to do."));
    }
    return LeftAlso(Exit(runend::kDone), lone);
  }
  const int steps = Actionable(plan);
  if (steps > 0) {
    if (auto ending = Confirm(held.tty.get(), "Put back " +
                                       Count(steps, "temporary copy", "temporary copies") +
                                       " below " + line.base + "?")) {
      return *ending;
    }
  }
  const ShownPaths shown(base);
  if (auto ending = CarryOutSteps(out, line, plan, shown)) return *ending;
  if (const fs::Failure failure = stamp::FinishRecovery(base, plan, held.notes)) {
    out.Print(stderr, "restamp: " + stamp::JournalPath(line.base) +
                          ": the group put back could not be marked finished: " +
                          fs::FailureReason(failure));
  } else if (!line.quiet) {
    for (const auto& group : plan.Groups) {
      if (!group.Standing && !group.Unsettled) {
        out.Print(stdout, stamp::DescribeClosed(group, true));
      }
    }
  }
  for (const auto& group : plan.Groups) {
    if (group.Unsettled) {
      out.Print(stderr, "restamp: the journal keeps the group of " + fs::JoinedNames(group.Files) +
                            " open until nothing of it is left; " + RecoverCommand(line.base) +
                            " takes it up again");
    }
  }
  if (!line.quiet) out.Print(stdout, RecoveryDone(plan, line.base));
  return LeftAlso(EndRecovery(out, plan, shown), lone);
}

// "the run of 1994-01-02 03:04:05 (to 1994-01-02)"
std::string RunWords(const stamp::JournalRun& run) {
  return "the run of " + stamp::FormatStart(run.Started) + " (to " +
         stamp::FormatDateWord(run.Date) + ")";
}

// `again`: the hint for a file the undo leaves, whose run is then undone in
// part.
std::string UndoLine(const stamp::UndoFile& file, const ShownPaths& shown,
                     const std::string& base, bool again) {
  const std::string where = shown.File(*file.Kind, file.Name);
  switch (file.Verdict) {
    case stamp::UndoVerdict::PutBack:
      return where + ": " + Count(file.Records, "record gets its", "records get their") +
             " old dates" +
             (file.Appended > 0 ? "; " + Count(file.Appended, "record added since keeps its",
                                                        "records added since keep theirs")
                                : "");
    case stamp::UndoVerdict::AlreadyBack:
      return where + ": holds its old dates already";
    case stamp::UndoVerdict::Gone:
      return where + ": " + file.Reason + "; the undo went on without it";
    default:
      return where + ": left as it is: " + file.Reason +
             (file.ByPositionHelps ? "; restamp --undo " + std::string(again ? "--again " : "") +
                                         "--by-position " + base +
                                         " gives each record that still holds the run's "
                                         "date its old one"
                                   : "");
  }
}

int LeftOf(const stamp::UndoPlan& plan) {
  return plan.Count(stamp::UndoVerdict::Changed) + plan.Count(stamp::UndoVerdict::Damaged);
}

constexpr char kByPositionNote[] =
    "records the board reordered or removed since would move dates between entries";

std::string MayLackWords(const stamp::UndoPlan& plan) {
  return "the journal holds no end of " + RunWords(plan.Run) +
         " and may lack files of that run";
}

// The journal's damage, and each file left or gone, on standard error.
void SayLeft(Streams& out, const stamp::UndoPlan& plan, const std::string& journal,
             const ShownPaths& shown, const std::string& base) {
  for (const std::string& damage : plan.Damage) {
    out.Print(stderr, "restamp: " + journal + ": " + damage);
  }
  for (const stamp::UndoFile& file : plan.Files) {
    if (file.Verdict == stamp::UndoVerdict::Changed ||
        file.Verdict == stamp::UndoVerdict::Damaged ||
        file.Verdict == stamp::UndoVerdict::Gone) {
      out.Print(stderr, "restamp: " + UndoLine(file, shown, base, true));
    }
  }
  if (plan.MayLack) out.Print(stderr, "restamp: " + journal + ": " + MayLackWords(plan));
  if (plan.CopyStanding) {
    out.Print(stderr, "restamp: a temporary copy of " + RunWords(plan.Run) +
                          " stands; restamp --recover " + base + " puts it back first");
  }
}

// A file left, or a damaged journal: not every date is back.
Ending EndUndo(const stamp::UndoPlan& plan) {
  if (!plan.LeavesWork()) return Exit(runend::kDone);
  std::string note = "restamp: not every file of the run was put back";
  if (plan.Run.GivenUp) {
    note += "\nrestamp: the run's journal could not be written from its group " +
            std::to_string(plan.Run.GivenUpFrom + 1) + " on (" + plan.Run.GivenUpReason +
            "): the files it rewrote from there are not in it, and keep the run's date";
  }
  return Exit(runend::kUndecided, note);
}

Ending NothingToUndo(Streams& out, const CommandLine& line, const stamp::UndoPlan& plan,
                                const std::string& journal) {
  for (const std::string& damage : plan.Damage) {
    out.Print(stderr, "restamp: " + journal + ": " + damage);
  }
  out.Print(stdout, line.again ? "No run below " + line.base + " is undone in part with files "
                                     "left; nothing to undo again."
                               : "Nothing to undo below " + line.base + ".");
  return Exit(runend::kDeclined);
}

// The run before, once the run after it was undone in part.
void SayWentOn(Streams& out, const CommandLine& line, const stamp::UndoPlan& plan,
               std::FILE* stream) {
  if (!plan.WentOn || line.quiet) return;
  const std::string after = RunWords(plan.After);
  out.Print(stream, std::string(1, static_cast<char>(std::toupper(after[0]))) + after.substr(1) +
                        " was undone in part; this undo goes on to the run before it.");
}

// The dry run and the undo alike.
Ending UnreadableJournal(const stamp::UndoPlan& plan, const std::string& journal) {
  return Exit(plan.Failure, "restamp: " + journal + ": can't be read: " + plan.Unreadable +
                                "; nothing was changed");
}

Ending DryUndo(Streams& out, const CommandLine& line, const stamp::FileBase& base,
               const stamp::UndoPlan& plan, const std::string& journal) {
  if (plan.Failure != 0) return UnreadableJournal(plan, journal);
  if (!plan.Found) return NothingToUndo(out, line, plan, journal);
  out.Print(stdout, "Undo dry run below " + line.base + "; nothing is changed.");
  SayWentOn(out, line, plan, stdout);
  out.Print(stdout,
            "It would undo " + RunWords(plan.Run) +
                (plan.Run.Areas.empty() ? ""
                                        : " of " + stamp::AreaSelection(plan.Run.Areas).Words()) +
                (plan.Take == stamp::UndoTake::Again ? ", the files its last undo left" : "") +
                (plan.Mode == stamp::UndoMode::ByPosition
                     ? ", by record position: " + std::string(kByPositionNote)
                     : "") +
                ":");
  for (const std::string& damage : plan.Damage) out.Print(stdout, "  " + journal + ": " + damage);
  const ShownPaths shown(base);
  for (const stamp::UndoFile& file : plan.Files) {
    out.Print(stdout, "  " + UndoLine(file, shown, line.base, line.again));
  }
  if (plan.MayLack) out.Print(stdout, "  " + journal + ": " + MayLackWords(plan));
  if (plan.CopyStanding) {
    out.Print(stdout, "  a temporary copy of the run stands; restamp --recover " + line.base +
                          " puts it back first");
  }
  out.Print(stdout, "An undo would put back " + Count(plan.Records(), "record", "records") +
                        " in " + Count(plan.Count(stamp::UndoVerdict::PutBack), "file", "files") +
                        "; " + Count(LeftOf(plan), "file", "files") + " would be left as " +
                        (LeftOf(plan) == 1 ? "it is." : "they are."));
  return EndUndo(plan);
}

// The run marked undone once every file of it is back, else undone in part
// with the files left, so that the next undo takes the run before it and
// --again those files. A copy standing marks nothing: recovery comes first.
// A writer opened for the mark alone is closed once it is made, or held
// to the run's end where that failed.
// The base as found at the start: the passes leave the working directory
// inside it.
std::optional<Ending> MarkUndone(Streams& out, stamp::JournalWriter& journal, runend::Notes& notes,
                                 const stamp::UndoPlan& plan, const CommandLine& line,
                                 const stamp::FileBase& found) {
  if (plan.CopyStanding) return std::nullopt;
  const std::string base = stamp::SystemPath(found);
  auto marks = std::make_shared<stamp::JournalWriter>(notes);
  stamp::JournalWriter& writer = journal.Active() ? journal : *marks;
  fs::Failure failure = journal.Active() ? fs::Failure() : marks->OpenForMarks(base);
  const bool whole = plan.Complete();
  if (failure == 0) {
    failure = whole ? writer.MarkUndone(plan.Run.Serial)
                    : writer.MarkUndonePart(plan.Run.Serial, plan.Left(),
                                            plan.MayLack || plan.Run.MayLack);
  }
  if (failure == 0) {
    if (!whole && !plan.Left().empty()) {
      out.Print(stderr, "restamp: " + RunWords(plan.Run) + " is undone in part; once the files "
                        "named are put right, restamp --undo --again " + line.base +
                        " retries them, and restamp --undo " + line.base +
                        " goes on to the run before it");
    }
    return std::nullopt;
  }
  Ending ending = Exit(failure, "restamp: " + stamp::JournalPath(base) +
                                    ": the run could not be marked undone: " +
                                    fs::FailureReason(failure) +
                                    (whole ? "; every date is back" : ""));
  ending.held = std::move(marks);
  return ending;
}

// The question before an undo: what it leaves, how it matches the records,
// and what it puts back.
std::string UndoQuestion(const stamp::UndoPlan& plan, stamp::UndoMode mode,
                         const std::string& base) {
  const int left = LeftOf(plan);
  return (left > 0 ? Count(left, "file", "files") + " would be left as changed since. " : "") +
         (mode == stamp::UndoMode::ByPosition
              ? std::string("By record position: ") + kByPositionNote + ". "
              : "") +
         "Undo " + RunWords(plan.Run) + " on " + Count(plan.Records(), "record", "records") +
         " in " + Count(plan.Count(stamp::UndoVerdict::PutBack), "file", "files") + " below " +
         base + "?";
}

std::string NothingPutBack(const stamp::UndoPlan& plan, const std::string& base) {
  return "No file of " + RunWords(plan.Run) + " below " + base + " is to be put back.";
}

// The undo's rewrite, once confirmed: its own journal, both passes with the
// old dates, each file judged as it is rewritten, and the run marked. What
// a file's rewrite found is said after it: every verdict where none was
// `said` before (-y), else a file changed since the question.
Ending PutBack(const CommandLine& line, Held& held, const stamp::FileBase& base,
               stamp::UndoPlan& plan, const stamp::AreaSelection& files,
               const stamp::Judgement& judged, bool said) {
  Streams& out = held.out;
  held.journal.VerdictsPending();
  fs::Failure failure = held.journal.Begin(
      stamp::SystemPath(base), {stamp::JournalRunKind::Undo, plan.Run.Serial,
                                std::time(nullptr), plan.Run.Date, plan.Run.Areas});
  if (failure == 0) failure = held.journal.StartNow();
  if (failure != 0) {
    return Exit(failure, "restamp: " + stamp::JournalPath(line.base) + ": can't be written: " +
                             held.journal.FailureWords(failure) + "; nothing was changed");
  }
  const ShownPaths shown(base);
  ScriptReport report(base, shown, judged,
                      !line.quiet && runend::IsTerminal(runend::Stream::Error), held.notes);
  stamp::BaseRun run;
  run.Base = base;
  run.Areas = files;
  run.Journal = &held.journal;
  run.Locked = &held.locked;
  stamp::RunTotals totals;
  std::vector<stamp::UndoVerdict> asked;
  for (const stamp::UndoFile& file : plan.Files) asked.push_back(file.Verdict);
  stamp::PassEnd end =
      stamp::RunBase(run, stamp::UndoDates(plan, held.journal), totals, report);
  if (!end.Done()) return report.EndOf(std::move(end));
  if (!said) {
    SayLeft(out, plan, stamp::JournalPath(line.base), shown, line.base);
  } else {
    for (std::size_t i = 0; i < plan.Files.size(); ++i) {
      if (asked[i] == stamp::UndoVerdict::PutBack &&
          plan.Files[i].Verdict == stamp::UndoVerdict::Changed) {
        out.Print(stderr, "restamp: " + UndoLine(plan.Files[i], shown, line.base, true));
      }
    }
  }
  if (auto ending = MarkUndone(out, held.journal, held.notes, plan, line, base)) return *ending;
  if (plan.Count(stamp::UndoVerdict::PutBack) == 0) {
    if (!line.quiet) out.Print(stdout, NothingPutBack(plan, line.base));
  } else if (!line.quiet) {
    out.Print(stdout, "Undid " + RunWords(plan.Run) + ": put back " +
                          Count(plan.Records(), "record", "records") + " in " +
                          Count(plan.Count(stamp::UndoVerdict::PutBack), "file", "files") +
                          " below " + line.base + ".");
  }
  return EndUndo(plan);
}

stamp::UndoTake TakeOf(const CommandLine& line) {
  return line.again ? stamp::UndoTake::Again : stamp::UndoTake::Next;
}

Ending Undo(const CommandLine& line, Held& held) {
  Streams& out = held.out;
  const stamp::FileBase base = BaseOf(line, held);
  const stamp::UndoMode mode =
      line.by_position ? stamp::UndoMode::ByPosition : stamp::UndoMode::Exact;
  const std::string journal_name = stamp::JournalPath(line.base);
  if (auto ending = UnenterableBase(line, base)) return *ending;
  if (line.dry_run) {
    if (stamp::RunInProgress(base)) return StopWhileARunChanges(line.base);
    if (auto ending =
            StopForCopies(out, base, line.base, "an undo would stop here; nothing is changed")) {
      return *ending;
    }
    const stamp::UndoPlan plan = stamp::PlanUndo(base, mode, TakeOf(line));
    // A run that began meanwhile may have written half of itself.
    if (stamp::RunInProgress(base)) return StopWhileARunChanges(line.base);
    return DryUndo(out, line, base, plan, journal_name);
  }
  if (auto ending = TerminalOrUsage(line, held.tty)) return *ending;
  InstallBreakHandlers();
  held.locked = stamp::LockBase(base, held.lock);
  const stamp::BaseLock& locked = held.locked;
  // HDR and IDX as one directory are judged a problem below.
  if (!locked.OneDirectory && locked.Failure != 0) {
    return LockRefused(line.base, locked.Failure);
  }
  // Without the question, each file is read only as it is rewritten; the
  // copies standing come from the plan's one reading of the journal.
  stamp::UndoPlan plan =
      stamp::PlanUndo(base, mode, TakeOf(line),
                      line.yes ? stamp::UndoJudging::WhileRewriting : stamp::UndoJudging::Before,
                      &locked);
  if (auto ending = StopForCopies(out, base, line.base, "nothing was changed",
                                  plan.Failure == 0 ? &plan.Standing : nullptr)) {
    return *ending;
  }
  if (plan.Failure != 0) return UnreadableJournal(plan, journal_name);
  if (!plan.Found) return NothingToUndo(out, line, plan, journal_name);
  SayWentOn(out, line, plan, stdout);
  const ShownPaths shown(base);
  const bool pending = plan.Count(stamp::UndoVerdict::Pending) > 0;
  if (!pending) SayLeft(out, plan, journal_name, shown, line.base);
  // Nothing to rewrite: no question, and the run is marked as it is found.
  if (plan.Count(stamp::UndoVerdict::PutBack) == 0 && !pending) {
    stamp::JournalWriter none(held.notes);
    if (auto ending = MarkUndone(out, none, held.notes, plan, line, base)) return *ending;
    if (!line.quiet) out.Print(stdout, NothingPutBack(plan, line.base));
    return EndUndo(plan);
  }
  const stamp::AreaSelection files = stamp::FilesToPutBack(plan);
  const stamp::Judgement judged =
      stamp::JudgeBase(base, stamp::ReadDates::No, stamp::LookForLock::No, std::nullopt, files);
  if (judged.Verdict() != 0) {
    if (pending) SayLeft(out, plan, journal_name, shown, line.base);
    PrintProblems(out, judged, shown);
    return Exit(judged.Verdict(), "restamp: nothing was changed");
  }
  if (auto ending = Confirm(held.tty.get(), UndoQuestion(plan, mode, line.base))) {
    return *ending;
  }
  if (console::BreakPending()) return Break();
  return PutBack(line, held, base, plan, files, judged, !pending);
}

// What became of a run, for --history.
std::string RunState(const stamp::FileBase& base, const stamp::JournalRun& run) {
  std::string state;
  auto add = [&](const std::string& words) { state += (state.empty() ? "" : "; ") + words; };
  const bool copy = stamp::CopyStands(base, run);
  const bool changed = stamp::Undoable(base, run) || run.Undone || run.UndonePart;
  if (!run.Finished && changed) add("cut short");
  if (copy) add("a copy stands; restamp --recover " + base.Path + " puts it back");
  if (!run.Finished && changed && !copy) add("nothing of it is left to recover");
  if (run.GivenUp) {
    add("its journal given up from group " + std::to_string(run.GivenUpFrom + 1) + " on (" +
        run.GivenUpReason + ")");
  }
  if (run.Damaged || !run.HeaderKnown) add("damaged in the journal");
  if (run.Undone) {
    add("undone");
  } else if (run.UndonePart) {
    add("undone in part" +
        (run.Left.empty() ? std::string()
                          : ", " + Count(static_cast<std::int64_t>(run.Left.size()),
                                         "file", "files") + " left"));
  } else if (!changed) {
    add("changed nothing");
  }
  return state;
}

// The journal's runs, newest first: changes nothing and takes no lock.
Ending History(const CommandLine& line, Held& held) {
  Streams& out = held.out;
  const stamp::FileBase base = BaseOf(line, held);
  const std::string journal_name = stamp::JournalPath(line.base);
  if (auto ending = UnenterableBase(line, base)) return *ending;
  if (stamp::RunInProgress(base)) return StopWhileARunChanges(line.base);
  stamp::JournalContents journal;
  const fs::Failure failure =
      stamp::ReadJournal(stamp::SystemPath(base), journal, stamp::JournalDetail::Runs);
  if (stamp::RunInProgress(base)) return StopWhileARunChanges(line.base);
  if (failure != 0) {
    return Exit(failure, "restamp: " + journal_name + ": can't be read: " + journal.Unreadable);
  }
  for (const std::string& damage : journal.Damage) {
    out.Print(stderr, "restamp: " + journal_name + ": " + damage);
  }
  int runs = 0, undoable = 0;
  for (const stamp::JournalRun& run : journal.Runs) {
    if (run.HeaderKnown && run.Kind != stamp::JournalRunKind::Run) continue;
    if (runs++ == 0) out.Print(stdout, "Runs in " + journal_name + ", newest first:");
    const std::string state = RunState(base, run);
    undoable += stamp::Undoable(base, run);
    out.Print(stdout,
              "  " + stamp::FormatStart(run.Started) + "  to " + stamp::FormatDateWord(run.Date) +
                  ", " +
                  (run.Areas.empty() ? std::string("every area")
                                     : stamp::AreaSelection(run.Areas).Words()) +
                  ": " + Count(run.FileCount, "file", "files") +
                  ", " + Count(run.RecordCount, "record", "records") +
                  (state.empty() ? "" : " (" + state + ")"));
  }
  if (runs == 0) out.Print(stdout, "No run in " + journal_name + ".");
  out.Print(stdout, Count(undoable, "more run", "more runs") + " can be undone" +
                        (undoable > 0 ? " (restamp --undo " + line.base + ")." : "."));
  return Exit(runend::kDone);
}

// The mode the command line chose, up to its end.
Ending Run(const CommandLine& line, Held& held) {
  Streams& out = held.out;
  if (!line.dry_run) {
    // Said whether or not any file needed its rewrite.
    if (line.mode == Mode::Stamp) out.done_words = "the run was done all the same";
    if (line.mode == Mode::Recover) out.done_words = "the recovery was done all the same";
    if (line.mode == Mode::Undo) out.done_words = "the undo was done all the same";
  }
  switch (line.mode) {
    case Mode::Help:
      out.Write(stdout, HelpText());
      return Exit(runend::kDone);
    case Mode::Version:
      out.Print(stdout, "restamp " RESTAMP_VERSION);
      return Exit(runend::kDone);
    case Mode::Usage:
      return Exit(runend::kUsage, line.error);
    default:
      break;
  }
  console::IgnoreLeaseNotices();
  // Until the sysop removes it, every mode on the base names it.
  if (line.mode != Mode::Dialogue && !line.base.empty() &&
      stamp::DamagedJournalKept(stamp::SystemPath(
          BaseOf(line, held)))) {
    out.Print(stderr, "restamp: " + stamp::JournalPath(line.base) + ".DAMAGED: " +
                          std::string(stamp::kDamagedKeptWords));
  }
  switch (line.mode) {
    case Mode::Stamp:
      return Stamp(line, held);
    case Mode::Recover:
      return Recover(line, held);
    case Mode::Undo:
      return Undo(line, held);
    case Mode::History:
      return History(line, held);
    default:
      break;
  }
  return Exit(runend::kUsage, "restamp: the dialogue takes no arguments");
}

}  // namespace

void RunCommandLine(const CommandLine& line) {
  Held held;
  Ending ending = Run(line, held);
  // A drive the map doesn't name: which map was read, or where none was.
  if (ending.status == fs::code::kInvalidDrive &&
      fs::CommandLineForm(line.base) == fs::PathForm::TypedHere) {
    ending.note += (ending.note.empty() ? "" : "\n") +
                   fs::UnmappedDriveWords(held.drives, line.base[0]);
  }
  End(held.out, ending, std::move(held.notes));
}

}  // namespace app
