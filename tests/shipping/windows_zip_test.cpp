// The Windows zip, packed from the Windows build's CPack configuration as
// make windows-zip packs it: its three files at the top, the program as
// built and runnable alone, the manual as HTML with every heading of the
// page, and a README.txt with DOS line ends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "command.h"
#include "files.h"
#include "wine.h"

namespace shipping_test {
namespace {

namespace fsys = std::filesystem;
using restamp_test::ReadFileBytes;
using restamp_test::TempDir;
using restamp_test::Wine;

class WineZipTest : public testing::Test {
 protected:
  void SetUp() override {
    const std::string config = wine_.build + "/CPackConfig.cmake";
    if (::access(config.c_str(), R_OK) != 0) {
      GTEST_SKIP() << "no Windows build in " << wine_.build << " (make test-windows)";
    }
    // cpack writes its list of installed files into the build directory.
    if (::access(wine_.build.c_str(), W_OK) != 0) {
      GTEST_SKIP() << "packing writes into the Windows build, which this user can't write";
    }
    for (const char* tool : {"cpack", "unzip"}) {
      if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    const CommandResult pack =
        Command("cd " + Quoted(scratch_.Path()) + " && cpack -G ZIP -B " +
                Quoted(scratch_.Path()) + " --config " + Quoted(config));
    ASSERT_EQ(pack.status, 0) << pack.output;
    zip_ = scratch_ / ("restamp-" PACKAGE_VERSION "-win64.zip");
    ASSERT_TRUE(fsys::exists(zip_)) << pack.output;
  }

  // One file of the zip, byte for byte.
  std::string Member(const std::string& name) {
    const CommandResult member = Command("unzip -p " + Quoted(zip_) + " " + Quoted(name));
    EXPECT_EQ(member.status, 0) << member.output;
    return member.output;
  }

  Wine wine_ = Wine::Find();
  TempDir scratch_;
  fsys::path zip_;
};

TEST_F(WineZipTest, HoldsTheProgramTheHtmlManualAndTheReadmeAtItsTop) {
  const CommandResult list = Command("unzip -Z1 " + Quoted(zip_));
  ASSERT_EQ(list.status, 0) << list.output;
  std::set<std::string> names;
  std::istringstream lines(list.output);
  for (std::string line; std::getline(lines, line);) names.insert(line);
  EXPECT_EQ(names, (std::set<std::string>{"README.txt", "restamp.exe", "restamp.html"}));
}

// The exe tested under wine is the one shipped: not stripped or rebuilt on
// the way, and needing no DLL beside it (an exe that does dies under wine).
TEST_F(WineZipTest, ShipsTheProgramAsBuiltAndItRunsAlone) {
  ASSERT_EQ(Member("restamp.exe"), ReadFileBytes(wine_.Program("restamp.exe")));

  if (const std::string why = wine_.WhyNot("restamp.exe"); !why.empty()) GTEST_SKIP() << why;
  const fsys::path alone = scratch_ / "alone";
  const CommandResult unpack =
      Command("unzip -q " + Quoted(zip_) + " restamp.exe -d " + Quoted(alone));
  ASSERT_EQ(unpack.status, 0) << unpack.output;
  std::string environment;
  for (const std::string& setting : wine_.Environment()) environment += Quoted(setting) + " ";
  const CommandResult version = Command("env " + environment + Quoted(wine_.wine) + " " +
                                        Quoted(alone / "restamp.exe") + " --version");
  EXPECT_EQ(version.status, 0) << version.output;
  EXPECT_EQ(version.output, "restamp " PACKAGE_VERSION "\n");
}

// Every .SH and .SS of the page, in order, is a heading of the HTML manual
// (mandoc's h1 and h2), and no other is.
TEST_F(WineZipTest, TheHtmlManualHasEverySectionOfThePage) {
  std::vector<std::string> page_headings;
  std::istringstream page(ReadFileBytes(MANUAL_PAGE));
  for (std::string line; std::getline(page, line);) {
    if (line.rfind(".SH ", 0) == 0 || line.rfind(".SS ", 0) == 0) {
      std::string heading = line.substr(4);
      if (heading.size() >= 2 && heading.front() == '"' && heading.back() == '"') {
        heading = heading.substr(1, heading.size() - 2);
      }
      page_headings.push_back(heading);
    }
  }
  ASSERT_FALSE(page_headings.empty()) << "no section in " MANUAL_PAGE;

  const std::string html = Member("restamp.html");
  std::vector<std::string> html_headings;
  const std::regex heading(R"(<h[12] class="S[hs]"[^>]*>(?:<a [^>]*>)?([^<]*))");
  for (std::sregex_iterator it(html.begin(), html.end(), heading), end; it != end; ++it) {
    // mandoc wraps long lines, inside a heading too.
    html_headings.push_back(std::regex_replace((*it)[1].str(), std::regex(R"(\s+)"), " "));
  }
  EXPECT_EQ(html_headings, page_headings);
  EXPECT_NE(html.find("<title>RESTAMP(1)</title>"), std::string::npos);
}

TEST_F(WineZipTest, TheReadmeHasDosLineEndsAndNamesThisVersion) {
  const std::string readme = Member("README.txt");
  ASSERT_FALSE(readme.empty());
  EXPECT_EQ(readme.rfind("Restamp " PACKAGE_VERSION " for Windows\r\n", 0), 0u) << readme;
  for (std::size_t at = 0; at < readme.size(); ++at) {
    if (readme[at] == '\n') {
      ASSERT_TRUE(at > 0 && readme[at - 1] == '\r') << "a bare LF at byte " << at;
    } else if (readme[at] == '\r') {
      ASSERT_TRUE(at + 1 < readme.size() && readme[at + 1] == '\n') << "a bare CR at byte " << at;
    }
  }
  EXPECT_EQ(readme.substr(readme.size() - 2), "\r\n");
  EXPECT_FALSE(std::regex_search(readme, std::regex("@[A-Z_]+@"))) << "a setting left unfilled";
}

}  // namespace
}  // namespace shipping_test
