// The manual page is well-formed roff and lists every exit status the
// program can give, taken from the program's own failure codes.
#include <gtest/gtest.h>

#include <cerrno>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "command.h"
#include "files.h"
#include "fs/errors.h"
#include "runend/exit_status.h"

namespace shipping_test {
namespace {

// The numbers that head the items of the EXIT STATUS section (".It 101").
std::set<int> ListedStatuses() {
  const std::string page = restamp_test::ReadFileBytes(MANUAL_PAGE);
  const std::size_t from = page.find("\n.Sh EXIT STATUS\n");
  EXPECT_NE(from, std::string::npos) << "no EXIT STATUS section";
  const std::size_t to = page.find("\n.Sh ", from + 1);
  std::istringstream section(page.substr(from, to - from));
  std::set<int> statuses;
  const std::regex item(R"(\.It ([0-9]+))");
  std::smatch match;
  for (std::string line; std::getline(section, line);) {
    if (std::regex_match(line, match, item)) statuses.insert(std::stoi(match[1]));
  }
  return statuses;
}

// Every status of the program: its named ends, the run's own failure codes,
// and every code the errno table maps an errno onto (an errno kept as its
// own number is the page's closing sentence).
std::set<int> ProgramStatuses() {
  namespace code = fs::code;
  std::set<int> statuses = {
      runend::kDone, runend::kDeclined, runend::kNoTerminal, runend::kUsage,
      runend::kUndecided, runend::kBreak,
      code::kFileNotFound, code::kPathNotFound, code::kTooManyOpenFiles,
      code::kAccessDenied, code::kInvalidDrive, code::kSharingViolation,
      code::kShortRead, code::kShortWrite};
  for (int op = 0; op <= static_cast<int>(fs::Operation::Query); ++op) {
    for (int error = 1; error < 4096; ++error) {
      const int status = fs::FromErrno(error, static_cast<fs::Operation>(op));
      if (status != error) statuses.insert(status);
    }
  }
  return statuses;
}

TEST(ManualTest, ListsEveryExitStatusTheProgramCanGive) {
  const std::set<int> listed = ListedStatuses();
  for (int status : ProgramStatuses()) {
    EXPECT_TRUE(listed.count(status)) << "exit status " << status
                                      << " is not in the manual's EXIT STATUS";
  }
}

TEST(ManualTest, PassesMandocsLintWithoutAWarning) {
  if (!HaveTool("mandoc")) GTEST_SKIP() << "mandoc is not installed";
  const CommandResult lint =
      Command("mandoc -Tlint -W warning " + Quoted(MANUAL_PAGE));
  EXPECT_EQ(lint.status, 0) << lint.output;
  EXPECT_EQ(lint.output, "");
}

}  // namespace
}  // namespace shipping_test
