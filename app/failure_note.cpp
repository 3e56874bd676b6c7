/*
 * Turns a failed pass into one line that says where the records now are and, where one helps,
 * which command to run. The cases are tried in order and the first that fits returns. Records held
 * in a temporary copy come before the endings that call the file unchanged, which would be false
 * for them.
 */
#include "app/failure_note.h"

#include "fs/errors.h"
#include "fs/paths.h"
#include "fs/survey.h"

namespace app {

// A base named like an option is given after "--", or the command would
// read it as one.
std::string RecoverCommand(std::string_view base) {
  return std::string("restamp --recover ") + (base.starts_with('-') ? "-- " : "") +
         fs::ShellWord(base);
}

std::string HeldBaseNote(std::string_view base) {
  return "restamp: another run holds the base " + std::string(base) +
         "; nothing was changed";
}

std::string FailureNote(const stamp::PassFailure& failure,
                        std::string_view recover_base,
                        std::optional<std::string> directory) {
  using stamp::Site;
  // A sharing violation that names a file is no held base and takes the ordinary wording below.
  if (failure.Code == fs::code::kSharingViolation && failure.File.empty()) {
    return HeldBaseNote(directory ? *directory : failure.Directory);
  }
  std::string where = directory ? *directory : failure.Directory;
  if (!failure.File.empty()) where = fs::ShownPath(where, failure.File);
  std::string note = "restamp: " + where + ": " +
                     std::string(stamp::SiteOperation(failure.Site)) +
                     " failed: " +
                     (failure.Reason.empty() ? fs::FailureReason(failure.Code)
                                             : failure.Reason) +
                     "; ";
  if (failure.CopyHoldsRecords) {
    std::string others;
    if (failure.OtherCopies > 0) {
      others = ", and those of " + std::to_string(failure.OtherCopies) +
               (failure.OtherCopies == 1 ? " more file" : " more files") +
               " rewritten with it in their temporary copies";
    }
    std::string cut;
    // A count of 0 still gets the advice, a negative one leaves it out. The cut is worded as a
    // second step, after recovery.
    if (failure.Code == fs::code::kShortRead && failure.WholeBytes >= 0) {
      const std::string whole = std::to_string(failure.WholeBytes);
      cut = "; to keep its whole records, cut " + failure.File + " to " + whole +
            " bytes after that (" + fs::CutCommand(where, failure.WholeBytes) + ")";
    }
    return note + "their records are intact in " + failure.Temp + others +
           "; " + RecoverCommand(recover_base) + " puts them back" + cut;
  }
  if (failure.NotWritable) {
    // Begins the line anew instead of extending `note`, so the operation and the reason are left
    // out; an empty command drops the last clause.
    const std::string command = fs::WritableCommand(where, failure.Code);
    return "restamp: " + where + ": " + fs::NotWritableWords(failure.Code) +
           "; the file is unchanged" +
           (command.empty() ? "" : "; " + command + " lets a run rewrite it");
  }
  if (failure.TempStands) {
    return note + "the file is unchanged; " + failure.Temp +
           " stands beside it, left by a run cut short; " + RecoverCommand(recover_base) +
           " puts it back";
  }
  if (!failure.File.empty()) return note + "the file is unchanged";
  // With no file named, the site decides: this step fails with the files already rewritten, so the
  // last line's wording would be wrong here.
  if (failure.Site == Site::ChangeToStartDirectory) {
    return note + "every record file is rewritten";
  }
  return note + "no record file in it was changed";
}

}  // namespace app
