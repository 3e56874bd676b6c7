#include "app/failure_note.h"

#include "fs/errors.h"

namespace app {
namespace {

// Quoted for a POSIX shell when it holds anything but plain name characters.
std::string ShellQuoted(std::string_view text) {
  bool plain = !text.empty();
  for (char c : text) {
    plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      (c >= '0' && c <= '9') || c == '/' || c == '.' ||
                      c == '_' || c == '-' || c == '+' || c == ':' || c == ',');
  }
  if (plain) return std::string(text);
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

std::string HeldBaseNote(std::string_view base) {
  return "restamp: another run holds the base " + std::string(base) +
         "; nothing was changed";
}

std::string FailureNote(const stamp::PassFailure& failure,
                        std::string_view recover_base) {
  using runend::Site;
  if (failure.Code == fs::code::kSharingViolation && failure.File.empty()) {
    return HeldBaseNote(failure.Directory);
  }
  std::string where = failure.Directory;
  if (!failure.File.empty()) where += "/" + failure.File;
  std::string note = "restamp: " + where + ": " +
                     std::string(runend::SiteOperation(failure.Site)) +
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
    if (failure.Code == fs::code::kShortRead && failure.WholeBytes >= 0) {
      const std::string whole = std::to_string(failure.WholeBytes);
      cut = "; to keep its whole records, cut " + failure.File + " to " + whole +
            " bytes after that (truncate -s " + whole + ")";
    }
    return note + "their records are intact in " + failure.Temp + others +
           "; restamp --recover " + ShellQuoted(recover_base) + " puts them back" + cut;
  }
  if (failure.TempStands) {
    return note + "the file is unchanged; " + failure.Temp +
           " stands beside it, left by a run cut short; restamp --recover " +
           ShellQuoted(recover_base) + " puts it back";
  }
  if (!failure.File.empty()) return note + "the file is unchanged";
  if (failure.Site == Site::ChangeToStartDirectory) {
    return note + "every record file is rewritten";
  }
  return note + "no record file in it was changed";
}

}  // namespace app
