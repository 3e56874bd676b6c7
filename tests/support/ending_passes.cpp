/*
 * Each wrapper runs the stamp pass of its own name with a fresh report, then hands the result and
 * the notes kept in that report to EndOnFailure, which returns on success and otherwise gives
 * code, site and notes to runend::EndRun.
 */
#include "ending_passes.h"

namespace restamp_test {

void EndOnFailure(const stamp::PassEnd& end, const runend::Notes& notes) {
  if (!end.Failed()) return;
  runend::EndRun({end.Failure.Code, stamp::SiteOf(end.Failure.Site), {}, notes});
}

void RunDirectoryPass(const stamp::RecordFileKind& kind, std::string_view base,
                      const std::string& start, stamp::UploadDate date,
                      stamp::RunTotals& totals) {
  stamp::PassReport report;
  const stamp::FileBase typed{std::string(base), fs::PathForm::Typed, start, {}};
  EndOnFailure(stamp::RunDirectoryPass(kind, typed, date, totals, report), report.Kept());
}

void RewriteRecordFile(const fs::FoundEntry& entry, const stamp::RecordFileKind& kind,
                       stamp::UploadDate date, stamp::RunTotals& totals) {
  stamp::PassReport report;
  EndOnFailure(stamp::RewriteRecordFile(entry, kind, date, totals, report), report.Kept());
}

}  // namespace restamp_test
