// The manual page is well-formed roff with a Linux header, describes every
// option of --help, and lists every exit status the program can give, taken
// from the program's own failure codes.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "command.h"
#include "console/posix/signals.h"
#include "files.h"
#include "fs/errors.h"
#include "runend/exit_status.h"

namespace shipping_test {
namespace {

// The numbers that head the items of the EXIT STATUS section (".TP", then
// "101").
std::set<int> ListedStatuses() {
  const std::string page = restamp_test::ReadFileBytes(MANUAL_PAGE);
  const std::size_t from = page.find("\n.SH EXIT STATUS\n");
  if (from == std::string::npos) {
    ADD_FAILURE() << "no EXIT STATUS section";
    return {};
  }
  const std::size_t to = page.find("\n.SH ", from + 1);
  std::istringstream section(page.substr(from, to - from));
  std::set<int> statuses;
  const std::regex number("[0-9]+");
  std::string previous;
  for (std::string line; std::getline(section, line); previous = line) {
    if (previous == ".TP" && std::regex_match(line, number)) statuses.insert(std::stoi(line));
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

// The signals the page names in its section on the break are the program's
// break signals, all of them and no other.
TEST(ManualTest, NamesTheBreakSignalsOfTheProgram) {
  const std::string page = restamp_test::ReadFileBytes(MANUAL_PAGE);
  const std::size_t from = page.find("\n.SS The break\n");
  ASSERT_NE(from, std::string::npos) << "no section on the break";
  const std::string section = page.substr(from, page.find("\n.S", from + 1) - from);
  std::set<std::string> named;
  const std::regex signal_name("SIG[A-Z0-9]+");
  for (std::sregex_iterator it(section.begin(), section.end(), signal_name), end;
       it != end; ++it) {
    named.insert(it->str());
  }
  sigset_t set;
  sigemptyset(&set);
  console::AddBreakSignals(set);
  std::set<std::string> program;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&set, signal) == 1) program.insert("SIG" + std::string(sigabbrev_np(signal)));
  }
  EXPECT_EQ(named, program);
}

// The header is what man-db (through groff) and mandoc print on Linux, not
// the "BSD General Commands Manual" that groff gives an mdoc page.
TEST(ManualTest, HeadsItsPageAsALinuxUserCommand) {
  struct Renderer {
    const char* tool;
    std::string command;
  };
  const Renderer renderers[] = {
      {"man", "MANWIDTH=80 man -l " + Quoted(MANUAL_PAGE)},
      {"mandoc", "mandoc -Tascii " + Quoted(MANUAL_PAGE)},
  };
  const std::regex header(R"(RESTAMP\(1\) +User Commands +RESTAMP\(1\))");
  int rendered = 0;
  for (const Renderer& renderer : renderers) {
    if (!HaveTool(renderer.tool)) continue;
    ++rendered;
    const CommandResult page = Command(renderer.command);
    const std::string first = page.output.substr(0, page.output.find('\n'));
    EXPECT_TRUE(std::regex_match(first, header)) << renderer.tool << ": " << first;
  }
  if (rendered == 0) GTEST_SKIP() << "neither man nor mandoc is installed";
}

// Every option that --help offers has its place in the page, written as roff
// writes it ("\-\-recover").
TEST(ManualTest, DescribesEveryOptionTheHelpOffers) {
  const CommandResult help = Command(BUILD_DIR "/restamp --help");
  ASSERT_EQ(help.status, 0) << help.output;
  const std::string page = restamp_test::ReadFileBytes(MANUAL_PAGE);
  const std::regex option(R"((^|[ ,\[])(--?[a-zA-Z][-a-zA-Z]*))");
  int options = 0;
  for (std::sregex_iterator it(help.output.begin(), help.output.end(), option), end;
       it != end; ++it) {
    std::string roff;
    for (char c : (*it)[2].str()) roff += c == '-' ? "\\-" : std::string(1, c);
    EXPECT_NE(page.find(roff), std::string::npos) << (*it)[2] << " is not in the manual";
    ++options;
  }
  EXPECT_GT(options, 0) << "no option found in --help:\n" << help.output;
}

}  // namespace
}  // namespace shipping_test
