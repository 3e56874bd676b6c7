// The report's bytes and the exit status of EndRun, in a child process whose
// standard output is a pipe.
#include "runend/runend.h"

#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace runend {
namespace {

// The default status of -1 can't be mistaken for an exit status, which WEXITSTATUS gives as 0 to
// 255.
struct Ended {
  int status = -1;  // exit status, or -1 when the child did not exit
  std::string out;  // everything it wrote to standard output
};

// Runs the body in a forked child, since EndRun ends the process that calls it. Whatever the body
// sets, such as an end step, stays in that child, so each child has to set its own.
Ended RunChild(const std::function<void()>& body) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    body();
    ::_exit(99);  // EndRun must not return
  }
  ::close(pipe_fds[1]);
  Ended ended;
  char buffer[256];
  ssize_t n;
  // The loop ends when no write end is open any more, which is why the parent closed its own
  // first. Reading comes before waitpid because a child that filled the pipe would block and never
  // exit.
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) {
    ended.out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int wait_status = 0;
  ::waitpid(pid, &wait_status, 0);
  // A child killed by a signal keeps the -1.
  if (WIFEXITED(wait_status)) ended.status = WEXITSTATUS(wait_status);
  return ended;
}

TEST(FailureReport, IsOneLineByteForByte) {
  struct Case {
    std::int16_t status;
    FailureSite site;
    const char* line;
  };
  // The status is printed as three decimal digits, segment and offset as four upper-case hex
  // digits each. A status of -1 has low 8 bits of 0xFF, hence 255.
  const Case cases[] = {
      {2, {0, 0x0020}, "Runtime error 002 at 0000:0020.\r\n"},
      {3, {0, 0x0010}, "Runtime error 003 at 0000:0010.\r\n"},
      {101, {0, 0x0032}, "Runtime error 101 at 0000:0032.\r\n"},
      {162, {0, 0xABCD}, "Runtime error 162 at 0000:ABCD.\r\n"},
      {255, {0x12EF, 0x0001}, "Runtime error 255 at 12EF:0001.\r\n"},
      {300, {0, 0}, "Runtime error 044 at 0000:0000.\r\n"},  // low 8 bits
      {-1, {0xFFFF, 0xFFFF}, "Runtime error 255 at FFFF:FFFF.\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FailureReport(c.status, c.site), c.line);
  }
}

TEST(EndRun, ExitStatusIsStatusModulo256AndNoReportWithoutSite) {
  for (std::int16_t status : {0, 3, 255, 256, 300, -1}) {
    Ended ended = RunChild([status] { EndRun(status); });
    // In C++ -1 % 256 is -1, so 256 is added and the remainder taken again: -1 gives 255, 300
    // gives 44, 256 gives 0.
    EXPECT_EQ(ended.status, (status % 256 + 256) % 256) << status;
    EXPECT_EQ(ended.out, "") << status;
  }
}

// The step is told whether the report follows it, so that the console
// leaves the report the line it is to continue.
void StepSayingWhatFollows() {
  if (ReportFollows()) {
    (void)!::write(STDOUT_FILENO, "step, report follows;", 21);
  } else {
    (void)!::write(STDOUT_FILENO, "step;", 5);
  }
}

TEST(EndRun, RunsTheEndStepBeforeTheReportThenExits) {
  Ended ended = RunChild([] {
    SetEndStep(StepSayingWhatFollows);
    EndRun(152, FailureSite{0, 0x0031});
  });
  EXPECT_EQ(ended.status, 152);
  EXPECT_EQ(ended.out, "step, report follows;Runtime error 152 at 0000:0031.\r\n");
  ended = RunChild([] {
    SetEndStep(StepSayingWhatFollows);
    EndRun(255);
  });
  EXPECT_EQ(ended.status, 255);
  EXPECT_EQ(ended.out, "step;");
}

// The step's own EndRun call wins: status 7 and its site are reported, once, and the outer 5 never
// appears.
TEST(EndRun, EndStepThatEndsTheRunAgainDoesNotLoop) {
  Ended ended = RunChild([] {
    SetEndStep([] { EndRun(7, FailureSite{0, 1}); });
    EndRun(5, FailureSite{0, 2});
  });
  EXPECT_EQ(ended.status, 7);
  EXPECT_EQ(ended.out, "Runtime error 007 at 0000:0001.\r\n");
}

TEST(StopOnIoError, ReturnsOnZeroAndEndsWithItsSiteOtherwise) {
  Ended ended = RunChild([] {
    // The "on;" in the output shows that this call returned.
    StopOnIoError(0, Site::RenameToTemp);
    (void)!::write(STDOUT_FILENO, "on;", 3);
    StopOnIoError(5, Site::RenameToTemp);
  });
  EXPECT_EQ(ended.status, 5);
  EXPECT_EQ(ended.out, "on;Runtime error 005 at 0000:0020.\r\n");
}

// With descriptor 1 closed the report has nowhere to go, so only the status is checked.
TEST(EndRun, ClosedStandardOutputLeavesTheStatus) {
  Ended ended = RunChild([] {
    ::close(STDOUT_FILENO);
    EndRun(101, FailureSite{0, 0x0032});
  });
  EXPECT_EQ(ended.status, 101);
}

}  // namespace
}  // namespace runend
