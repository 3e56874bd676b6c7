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

struct Ended {
  int status = -1;  // exit status, or -1 when the child did not exit
  std::string out;  // everything it wrote to standard output
};

// Forks, runs `body` in the child with standard output on a pipe, and collects what it wrote and
// how it ended. A body that returns gives status 99, so a test expecting another status fails.
Ended RunChild(const std::function<void()>& body) {
  int pipe_fds[2];
  // The default status of -1 equals no real exit status, so the caller's check fails.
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
  // Reads to the end of the pipe before waiting: a child blocked on a full pipe would never exit.
  // The end comes only because the parent has closed its own writing end.
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) {
    ended.out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int wait_status = 0;
  ::waitpid(pid, &wait_status, 0);
  // A child killed by a signal keeps -1.
  if (WIFEXITED(wait_status)) ended.status = WEXITSTATUS(wait_status);
  return ended;
}

TEST(FailureReport, IsOneLineByteForByte) {
  struct Case {
    std::int16_t status;
    FailureSite site;
    const char* line;
  };
  // 300 - 256 = 44, padded to three digits; -1 has all bits set, so its low eight give 255.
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
    Ended ended = RunChild([status] { EndRun({status, {}, {}, {}}); });
    // In C++ -1 % 256 is -1; adding 256 and reducing again gives 255, while 300 gives 44.
    EXPECT_EQ(ended.status, (status % 256 + 256) % 256) << status;
    EXPECT_EQ(ended.out, "") << status;
  }
}

// Writes straight to the descriptor, so no buffer of its own can change the order seen in the
// pipe.
void SayLastStep(int status) {
  const std::string said = "last step " + std::to_string(status) + ";";
  (void)!::write(STDOUT_FILENO, said.data(), said.size());
}

// Standard error into the same pipe, so that the order shows.
TEST(EndRun, ReportThenNoteThenNotesThenLastStep) {
  Ended ended = RunChild([] {
    ::dup2(STDOUT_FILENO, STDERR_FILENO);
    // 300 shows that the last step is handed the reduced status, 44.
    RunEnd end{300, FailureSite{0, 0x0031}, "restamp: the note", {}};
    end.notes.Add("restamp: first");
    end.notes.Add("restamp: second");
    EndRun(end, SayLastStep);
  });
  EXPECT_EQ(ended.status, 44);
  EXPECT_EQ(ended.out,
            "Runtime error 044 at 0000:0031.\r\nrestamp: the note\nrestamp: first\n"
            "restamp: second\nlast step 44;");
}

TEST(Notes, KeepTheFirstHundredAndCountTheRest) {
  struct Case {
    int added;
    const char* tail;  // what follows the hundredth line
  };
  const Case cases[] = {
      {100, ""},
      {101, "restamp: and 1 more such line\n"},
      {250, "restamp: and 150 more such lines\n"},
  };
  for (const Case& c : cases) {
    Notes notes;
    std::string kept;
    for (int i = 0; i < c.added; ++i) {
      notes.Add("line " + std::to_string(i));
      if (i < 100) kept += "line " + std::to_string(i) + "\n";
    }
    EXPECT_EQ(notes.Text(), kept + c.tail) << c.added;
  }
}

TEST(EndRun, ClosedStandardOutputLeavesTheStatus) {
  Ended ended = RunChild([] {
    ::close(STDOUT_FILENO);
    // The report has nowhere to go, yet the status must still be 101.
    EndRun({101, FailureSite{0, 0x0032}, {}, {}});
  });
  EXPECT_EQ(ended.status, 101);
}

}  // namespace
}  // namespace runend
