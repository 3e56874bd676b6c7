// The install tree holds the program and its manual page and nothing else;
// the Debian package adds its changelog and copyright, passes lintian, and
// the packaged program runs from where dpkg puts it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "command.h"
#include "files.h"

namespace shipping_test {
namespace {

namespace fsys = std::filesystem;
using restamp_test::ReadFileBytes;
using restamp_test::TempDir;

// Every file and link below root, relative to it ("usr/bin/restamp").
std::set<std::string> FilesBelow(const fsys::path& root) {
  std::set<std::string> files;
  for (const auto& entry : fsys::recursive_directory_iterator(root)) {
    if (!entry.is_directory()) {
      files.insert(fsys::relative(entry.path(), root).string());
    }
  }
  return files;
}

// cmake --install and cpack write their list of installed files into the
// build directory, whoever runs them.
bool MayInstallFromTheBuild() { return ::access(BUILD_DIR, W_OK) == 0; }

TEST(InstallTest, PutsTheProgramAndTheManualPageUnderPrefixAndDestdir) {
  if (!MayInstallFromTheBuild()) {
    GTEST_SKIP() << "installing writes into the build directory, which this user can't write";
  }
  TempDir scratch;
  const fsys::path root = scratch / "root";
  const CommandResult install =
      Command("DESTDIR=" + Quoted(root) + " cmake --install " BUILD_DIR
              " --prefix /opt/restamp");
  ASSERT_EQ(install.status, 0) << install.output;
  EXPECT_EQ(FilesBelow(root),
            (std::set<std::string>{"opt/restamp/bin/restamp",
                                   "opt/restamp/share/man/man1/restamp.1"}));
  EXPECT_EQ(ReadFileBytes(root / "opt/restamp/share/man/man1/restamp.1"),
            ReadFileBytes(MANUAL_PAGE));
  EXPECT_EQ(fsys::status(root / "opt/restamp/bin/restamp").permissions() &
                fsys::perms::owner_exec,
            fsys::perms::owner_exec);
}

class PackageTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!MayInstallFromTheBuild()) {
      GTEST_SKIP() << "packing writes into the build directory, which this user can't write";
    }
    for (const char* tool : {"cpack", "dpkg-deb", "dpkg-shlibdeps", "setsid"}) {
      if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    const CommandResult arch = Command("dpkg --print-architecture");
    ASSERT_EQ(arch.status, 0) << arch.output;
    std::istringstream(arch.output) >> arch_;
    const CommandResult pack = Command(
        "cd " + Quoted(scratch_.Path()) + " && cpack -G DEB -B " +
        Quoted(scratch_.Path()) + " --config " BUILD_DIR "/CPackConfig.cmake");
    ASSERT_EQ(pack.status, 0) << pack.output;
    deb_ = scratch_ / ("restamp_" PACKAGE_VERSION "_" + arch_ + ".deb");
    ASSERT_TRUE(fsys::exists(deb_)) << pack.output;
  }

  // The package's files, below root.
  void Unpack(const fsys::path& root) {
    const CommandResult unpack = Command("dpkg-deb -x " + Quoted(deb_) + " " + Quoted(root));
    ASSERT_EQ(unpack.status, 0) << unpack.output;
  }

  TempDir scratch_;
  std::string arch_;
  fsys::path deb_;
};

TEST_F(PackageTest, HoldsTheProgramTheManualPageTheChangelogAndTheCopyright) {
  const CommandResult list = Command("dpkg-deb -c " + Quoted(deb_));
  ASSERT_EQ(list.status, 0) << list.output;
  // Lines end in the path; directories end in "/".
  std::set<std::string> files;
  std::istringstream lines(list.output);
  for (std::string line; std::getline(lines, line);) {
    const std::string path = line.substr(line.rfind(' ') + 1);
    if (path.back() != '/') files.insert(path);
  }
  EXPECT_EQ(files, (std::set<std::string>{
                       "./usr/bin/restamp",
                       "./usr/share/doc/restamp/changelog.gz",
                       "./usr/share/doc/restamp/copyright",
                       "./usr/share/man/man1/restamp.1.gz"}));

  const CommandResult depends = Command("dpkg-deb -f " + Quoted(deb_) + " Depends");
  EXPECT_NE(depends.output.find("libc6"), std::string::npos)
      << "no dependencies from dpkg-shlibdeps: " << depends.output;
  EXPECT_EQ(Command("dpkg-deb -f " + Quoted(deb_) + " Version").output,
            PACKAGE_VERSION "\n");
}

// The maintainer and the copyright holder are one setting each, and every
// file that names them takes it from there.
TEST_F(PackageTest, NamesTheMaintainerAndTheCopyrightFromTheirSettings) {
  const fsys::path root = scratch_ / "root";
  ASSERT_NO_FATAL_FAILURE(Unpack(root));
  const fsys::path doc = root / "usr/share/doc/restamp";

  EXPECT_EQ(Command("dpkg-deb -f " + Quoted(deb_) + " Maintainer").output,
            PACKAGE_MAINTAINER "\n");
  const CommandResult changelog = Command("gzip -dc " + Quoted(doc / "changelog.gz"));
  ASSERT_EQ(changelog.status, 0) << changelog.output;
  EXPECT_EQ(changelog.output.rfind("restamp (" PACKAGE_VERSION ") ", 0), 0u)
      << "the latest entry is not this version's:\n" << changelog.output;
  EXPECT_NE(changelog.output.find("\n -- " PACKAGE_MAINTAINER "  "), std::string::npos)
      << changelog.output;
  EXPECT_NE(ReadFileBytes(doc / "copyright").find("\nCopyright: " PACKAGE_COPYRIGHT "\n"),
            std::string::npos)
      << ReadFileBytes(doc / "copyright");

  const CommandResult page =
      Command("gzip -dc " + Quoted(root / "usr/share/man/man1/restamp.1.gz"));
  EXPECT_EQ(page.output, ReadFileBytes(MANUAL_PAGE));
}

// lintian's errors and warnings are what Debian refuses a package for; its
// informational tags and its notes on how it was run are let be.
TEST_F(PackageTest, PassesLintianWithNoErrorAndNoWarning) {
  if (!HaveTool("lintian")) GTEST_SKIP() << "lintian is not installed";
  const CommandResult lint =
      Command("lintian --tag-display-limit 0 " + Quoted(deb_));
  std::istringstream lines(lint.output);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_FALSE(line.rfind("E: ", 0) == 0 || line.rfind("W: ", 0) == 0) << line;
  }
  EXPECT_EQ(lint.status, 0) << lint.output;
}

TEST_F(PackageTest, UnpackedProgramTellsItsVersionAndRefusesTheDialogueWithoutATerminal) {
  const fsys::path root = scratch_ / "root";
  ASSERT_NO_FATAL_FAILURE(Unpack(root));
  const fsys::path out = scratch_ / "out";
  const fsys::path err = scratch_ / "err";
  // setsid: a session of its own, with no controlling terminal.
  const CommandResult run = Command(
      "setsid -w " + Quoted(root / "usr/bin/restamp") + " </dev/null >" +
      Quoted(out) + " 2>" + Quoted(err));
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_EQ(ReadFileBytes(out), "");
  const std::string refusal = ReadFileBytes(err);
  EXPECT_EQ(refusal.rfind("restamp: no terminal to talk to its operator (/dev/tty: ", 0), 0u)
      << refusal;
  EXPECT_EQ(refusal.find('\n'), refusal.size() - 1) << refusal;

  const CommandResult version =
      Command(Quoted(root / "usr/bin/restamp") + " --version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output, "restamp " PACKAGE_VERSION "\n");
}

}  // namespace
}  // namespace shipping_test
