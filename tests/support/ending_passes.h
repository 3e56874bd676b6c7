// The passes as the tests and the test tools run them, outside the front
// ends, ending as the program would on a failure: its code the status, its
// failure report, then the lines the pass kept for the run's end.
#pragma once

#include <string>
#include <string_view>

#include "runend/runend.h"
#include "stamp/pass.h"

namespace restamp_test {

// Ends the process as a failed run: returns when the pass did not fail.
void EndOnFailure(const stamp::PassEnd& end, const runend::Notes& notes);

// The pass for a typed base with the default report. With an empty
// `start`, a start directory that couldn't be read, a relative base fails
// with 3.
void RunDirectoryPass(const stamp::RecordFileKind& kind, std::string_view base,
                      const std::string& start, stamp::UploadDate date,
                      stamp::RunTotals& totals);

// One record file of the working directory, with the default report.
void RewriteRecordFile(const fs::FoundEntry& entry, const stamp::RecordFileKind& kind,
                       stamp::UploadDate date, stamp::RunTotals& totals);

}  // namespace restamp_test
