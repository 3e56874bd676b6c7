// Reading strace's logs back: each call with its own thread, result and
// stack, however strace interleaved the threads' lines.
#include <gtest/gtest.h>

#include <fstream>

#include "files.h"
#include "traces.h"

namespace failure_test {
namespace {

void Write(const fsys::path& path, const std::string& text) {
  std::ofstream(path) << text;
}

constexpr char kLibc[] = " > /usr/lib/x86_64-linux-gnu/libc.so.6";
constexpr char kUbsan[] = " > /usr/lib/x86_64-linux-gnu/libubsan.so.1.0.0";
constexpr char kProgram[] = " > /build/pass_runner";

// The sanitizer's own pipe (its look at whether memory can be read), and
// the program's fsync, in one thread; a helper thread ends meanwhile.
std::string RuntimePipeBesideAHelpersEnd(const std::string& helper_frames_at) {
  return std::string("100 fsync(3</b/HDR>) = -1 EIO (Input/output error) (INJECTED)\n") +
         kLibc + "(fsync+0x17) [0x1]\n" + kProgram + "(fs::SyncDirectory+0x20) [0x2]\n" +
         // strace tells of the helper's end while the main thread's line is
         // open: the helper's stack goes on that line, not the pipe's.
         "100 pipe2(" + helper_frames_at + "\n" + kLibc + "(__xmknodat+0x23c) [0x4]\n" +
         "100 <... pipe2 resumed>[4<pipe:[1]>, 5<pipe:[1]>], 0) = 0\n" + kLibc +
         "(__pipe+0x9) [0x5]\n" + kUbsan +
         "(__sanitizer::IsAccessibleMemoryRange(unsigned long, unsigned long)+0x3f) [0x6]\n" +
         kProgram + "(main+0x10) [0x7]\n" +
         "100 write(2</dev/pts/0>, \"rest\"..., 40) = 40\n" + kLibc + "(write+0x17) [0x8]\n" +
         kProgram + "(runend::EndRun+0x30) [0x9]\n";
}

TEST(TraceReading, AStackIsItsOwnCallsEvenWhenAnotherThreadsCutsTheLine) {
  restamp_test::TempDir dir;
  const fsys::path log = dir.Path() / "trace.log";
  Write(log, RuntimePipeBesideAHelpersEnd(std::string(" ") + kLibc +
                                          "(pthread_condattr_setpshared+0x546) [0x3]"));
  const std::vector<Call> calls = ReadTrace(log);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].name, "fsync");
  EXPECT_TRUE(calls[0].Injected());
  EXPECT_FALSE(calls[0].from_runtime);
  EXPECT_EQ(calls[1].name, "pipe2");
  EXPECT_EQ(calls[1].result, 0) << "its resumption ends the call";
  EXPECT_TRUE(calls[1].from_runtime) << "its own stack is the one after it resumed";
  EXPECT_EQ(calls[2].name, "write");
  EXPECT_FALSE(calls[2].from_runtime);
  EXPECT_EQ(calls[2].result, 40);
}

TEST(TraceReading, ThreadsLoggedApartAreMergedInTheOrderStraceWroteThem) {
  restamp_test::TempDir dir;
  const fsys::path log = dir.Path() / "trace.log";
  Write(dir.Path() / "trace.log.100",
        std::string("1799072143.000000100 openat(AT_FDCWD</b/HDR>, \"B.TMP\", O_RDONLY) = 3\n") +
            kLibc + "(open64+0x10) [0x1]\n" + kProgram + "(main+0x1) [0x2]\n" +
            "1799072143.000000300 fsync(3</b/HDR>) = -1 EIO (INJECTED)\n" + kLibc +
            "(fsync+0x17) [0x3]\n" + kProgram + "(main+0x2) [0x4]\n" +
            // The thread's end cut its own call short: its stack, begun on
            // the call's line, is its own.
            "1799072143.000000500 exit_group(160 " + kUbsan +
            "(__sanitizer::internal__exit(int)+0x9) [0x5]\n" + kProgram +
            "(main+0x3) [0x6]\n");
  Write(dir.Path() / "trace.log.101",
        std::string("1799072143.000000200 fsync(4</b/HDR/A.HDR>) = 0\n") + kLibc +
            "(fsync+0x17) [0x7]\n" + kProgram + "(fs::Flush+0x1) [0x8]\n" +
            "1799072143.000000400 pipe2([5<pipe:[2]>, 6<pipe:[2]>], 0) = 0\n" + kLibc +
            "(__pipe+0x9) [0x9]\n" + kUbsan +
            "(__sanitizer::IsAccessibleMemoryRange(unsigned long, unsigned long)+0x3f) [0xa]\n");
  // Neither another log's thread file nor a stray name is read.
  Write(dir.Path() / "trace.log.101.old", "1 unlink(\"X\") = 0\n");
  Write(dir.Path() / "other.log.102", "1799072143.000000250 unlink(\"X\") = 0\n");
  const std::vector<Call> calls = ReadTrace(log);
  ASSERT_EQ(calls.size(), 5u);
  const struct {
    long pid;
    const char* name;
    bool runtime;
  } expected[] = {{100, "openat", false}, {101, "fsync", false}, {100, "fsync", false},
                  {101, "pipe2", true},   {100, "exit_group", true}};
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i].pid, expected[i].pid);
    EXPECT_EQ(calls[i].name, expected[i].name);
    EXPECT_EQ(calls[i].from_runtime, expected[i].runtime);
  }
  EXPECT_TRUE(calls[2].Injected());
  EXPECT_EQ(calls[0].FirstQuoted(), "B.TMP");
  EXPECT_EQ(calls[4].result, -1) << "never seen to end";
  EXPECT_EQ(Ordinal(calls, 2), 1) << "strace counts each thread's calls apart";
}

TEST(TraceReading, AnEarlierRunsLogsAreNoPartOfTheNext) {
  restamp_test::TempDir dir;
  const fsys::path log = dir.Path() / "trace.log";
  Write(log, "1 unlink(\"X\") = 0\n");
  Write(dir.Path() / "trace.log.7", "1799072143.000000250 unlink(\"X\") = 0\n");
  const std::vector<std::string> command = Straced({"/bin/true"}, log, "fsync:error=EIO");
  EXPECT_FALSE(fsys::exists(log));
  EXPECT_FALSE(fsys::exists(dir.Path() / "trace.log.7"));
  EXPECT_EQ(command.back(), "/bin/true");
}

}  // namespace
}  // namespace failure_test
