// make install puts the program, stripped, and its manual page and nothing
// else, and make uninstall takes them away again;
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

// A target of the Makefile as a user runs it, on this build (its build
// target taken as made), with the install's record in the scratch directory
// so that a real install's record in the build is left alone.
class MakeInstallTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!MayInstallFromTheBuild()) {
      GTEST_SKIP() << "installing writes into the build directory, which this user can't write";
    }
    if (!HaveTool("make")) GTEST_SKIP() << "make is not installed";
  }

  CommandResult Make(const std::string& target, const std::string& settings) {
    return Command("make -s -C " SOURCE_DIR " -o build " + target + " BUILD=" BUILD_DIR
                   " INSTALL_RECORD=" + Quoted(scratch_ / "record") + " " + settings);
  }

  TempDir scratch_;
  const fsys::path root_ = scratch_ / "root";
  const std::string under_root_ = "DESTDIR=" + Quoted(root_) + " PREFIX=/opt/restamp";
};

TEST_F(MakeInstallTest, PutsTheProgramStrippedAndTheManualPageUnderPrefixAndDestdir) {
  const CommandResult install = Make("install", under_root_);
  ASSERT_EQ(install.status, 0) << install.output;
  EXPECT_EQ(FilesBelow(root_),
            (std::set<std::string>{"opt/restamp/bin/restamp",
                                   "opt/restamp/share/man/man1/restamp.1"}));
  EXPECT_EQ(ReadFileBytes(root_ / "opt/restamp/share/man/man1/restamp.1"),
            ReadFileBytes(MANUAL_PAGE));
  const fsys::path program = root_ / "opt/restamp/bin/restamp";
  EXPECT_EQ(fsys::status(program).permissions() & fsys::perms::owner_exec,
            fsys::perms::owner_exec);
  if (!HaveTool("file")) GTEST_SKIP() << "file is not installed";
  const CommandResult kind = Command("file -b " + Quoted(program));
  EXPECT_NE(kind.output.find(", stripped"), std::string::npos) << kind.output;
}

// make uninstall removes what the last make install put and nothing else, no
// directory either, and only when given that install's PREFIX and DESTDIR.
TEST_F(MakeInstallTest, UninstallRemovesTheLastInstallsFilesOnlyWithItsPrefixAndDestdir) {
  const CommandResult install = Make("install", under_root_);
  ASSERT_EQ(install.status, 0) << install.output;
  // The user's own file beside the installed ones.
  restamp_test::WriteFileBytes(root_ / "opt/restamp/bin/mine", "mine");
  const std::set<std::string> installed = FilesBelow(root_);

  const std::string others[] = {
      "DESTDIR=" + Quoted(root_) + " PREFIX=/usr",
      "DESTDIR=" + Quoted(scratch_ / "elsewhere") + " PREFIX=/opt/restamp",
      "PREFIX=/opt/restamp",
  };
  for (const std::string& settings : others) {
    const CommandResult refused = Make("uninstall", settings);
    EXPECT_NE(refused.status, 0) << settings << "\n" << refused.output;
    EXPECT_NE(refused.output.find("PREFIX=/opt/restamp DESTDIR=" + root_.string()),
              std::string::npos)
        << "the install's own settings are not named: " << refused.output;
    EXPECT_EQ(FilesBelow(root_), installed) << settings;
  }

  const CommandResult removed = Make("uninstall", under_root_);
  ASSERT_EQ(removed.status, 0) << removed.output;
  EXPECT_EQ(FilesBelow(root_), std::set<std::string>{"opt/restamp/bin/mine"});
  EXPECT_TRUE(fsys::is_directory(root_ / "opt/restamp/share/man/man1"));

  const CommandResult again = Make("uninstall", under_root_);
  EXPECT_NE(again.status, 0) << "a second uninstall finds an install: " << again.output;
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

TEST_F(PackageTest, HoldsTheProgramItsDocumentsExamplesAndCompletion) {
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
                       "./usr/share/bash-completion/completions/restamp",
                       "./usr/share/doc/restamp/changelog.gz",
                       "./usr/share/doc/restamp/copyright",
                       "./usr/share/doc/restamp/examples/crontab",
                       "./usr/share/doc/restamp/examples/drives",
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
