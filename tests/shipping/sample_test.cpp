// make sample's base: the dialogue, typed as the script tells, finds it by
// the drive letter of the drive map the script writes and restamps it; the
// command line it prints does too.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "command.h"
#include "file_base.h"
#include "files.h"
#include "run_screen.h"

namespace shipping_test {
namespace {

namespace fsys = std::filesystem;
using restamp_test::Bytes;
using restamp_test::DateWordOf;
using restamp_test::kHdrLayout;
using restamp_test::kIdxLayout;
using restamp_test::ReadFileBytes;
using restamp_test::RecordLayout;
using restamp_test::StampedCopyOf;

// Each test gets a fresh sample in its own temporary directory. SetUp keeps what the script
// printed and the files' bytes before any restamping; the tests then follow the printed
// instructions and compare the files with those bytes.
class SampleTest : public testing::Test {
 protected:
  void SetUp() override {
    const CommandResult made = Command(std::string(SAMPLE_SCRIPT " ") +
                                       Quoted(dir_.Path()) + " " + Quoted(RESTAMP_PATH));
    // A fatal failure here also keeps gtest from running the test body, so no test works on a
    // half-made sample.
    ASSERT_EQ(made.status, 0) << made.output;
    printed_ = made.output;
    // Read before the program runs, since it restamps these same files in place. Each path keeps
    // its layout, as record size and date offset depend on the subdirectory.
    for (const RecordLayout* layout : {&kHdrLayout, &kIdxLayout}) {
      for (const auto& entry : fsys::directory_iterator(Base() / layout->subdirectory)) {
        originals_[entry.path()] = {layout, ReadFileBytes(entry.path())};
      }
    }
  }

  fsys::path Base() const { return dir_ / "FILEBASE"; }

  // Every file of the sample holds its old bytes with this date in each record.
  void ExpectAllStamped(std::uint16_t date_word) const {
    for (const auto& [path, original] : originals_) {
      EXPECT_TRUE(StampedCopyOf(original.second, ReadFileBytes(path), *original.first,
                                date_word))
          << path;
    }
  }

  restamp_test::TempDir dir_;
  std::string printed_;
  std::map<fsys::path, std::pair<const RecordLayout*, Bytes>> originals_;
};

// Real dates where the program reads them, not the same in every record.
TEST_F(SampleTest, HoldsHdrAndIdxFilesOfVariedDates) {
  std::set<std::string> dates;
  std::set<std::string> kinds;
  for (const auto& [path, original] : originals_) {
    const RecordLayout& layout = *original.first;
    const Bytes& bytes = original.second;
    ASSERT_GT(bytes.size(), 0u) << path;
    // Whole records only, so the loop below never reads a date field from a cut-off record.
    ASSERT_EQ(bytes.size() % layout.record_size, 0u) << path;
    for (std::size_t at = 0; at < bytes.size(); at += layout.record_size) {
      const Bytes field = bytes.substr(at + layout.date_offset, 4);
      // Through unsigned char, since a byte such as 0x9F could otherwise turn negative and spoil
      // the word built from it.
      const auto byte = [&](int i) { return static_cast<unsigned char>(field[i]); };
      // Two little-endian words, time first. The bytes 9F 1D give the date word 0x1D9F: month
      // 0x1D9F >> 5 & 15 = 12, day 0x1D9F & 31 = 31.
      const unsigned time = byte(0) | byte(1) << 8, date = byte(2) | byte(3) << 8;
      const unsigned month = date >> 5 & 15, day = date & 31;
      const unsigned hour = time >> 11, minute = time >> 5 & 63;
      // Five bits of hour reach 31 and six of minute 63, so both need an upper bound; five bits of
      // day cannot pass 31.
      EXPECT_TRUE(month >= 1 && month <= 12 && day >= 1 && hour < 24 && minute < 60)
          << path << ", record " << at / layout.record_size
          << ": not an upload date where the program reads it";
      dates.insert(field);
    }
    kinds.insert(std::string(layout.subdirectory));
  }
  EXPECT_EQ(kinds.size(), 2u);
  EXPECT_GE(dates.size(), 3u) << "the sample's records should not share one date";
}

TEST_F(SampleTest, DialogueFindsItByTheDriveLetterThePrintedCommandMaps) {
  const std::string config = (dir_ / "config").string();
  const std::string command =
      "XDG_CONFIG_HOME=" + config + " " + std::string(RESTAMP_PATH);
  ASSERT_NE(printed_.find("  " + command + "\n"), std::string::npos) << printed_;
  ASSERT_NE(printed_.find("G:\\FILEBASE"), std::string::npos) << printed_;
  ASSERT_NE(printed_.find("  G: " + dir_.Path().string() + "\n"), std::string::npos)
      << printed_;

  restamp_test::RunOptions options;
  // Outside the scratch directory, so the base is reached through the drive map in the config
  // directory, not from the current one.
  options.working_directory = "/";
  options.environment = {"XDG_CONFIG_HOME=" + config};
  restamp_test::ProgramRun run(options);
  ASSERT_TRUE(run.CompleteRun("G:\\FILEBASE", "12", "31", "1994"));
  ExpectAllStamped(DateWordOf(1994, 12, 31));
}

TEST_F(SampleTest, PrintedCommandLineRestampsIt) {
  std::istringstream lines(printed_);
  std::string run_line;
  for (std::string line; std::getline(lines, line);) {
    // The last matching line wins.
    if (line.find(" -y -d ") != std::string::npos) run_line = line;
  }
  ASSERT_FALSE(run_line.empty()) << printed_;
  const CommandResult run = Command(run_line + " </dev/null");
  ASSERT_EQ(run.status, 0) << run_line << "\n" << run.output;
  // No date is passed here: the printed line itself must carry January 2, 1994.
  ExpectAllStamped(DateWordOf(1994, 1, 2));
}

}  // namespace
}  // namespace shipping_test
