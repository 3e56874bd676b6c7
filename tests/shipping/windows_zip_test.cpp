// The Windows zip, packed from the Windows build's CPack configuration as
// make windows-zip packs it: its three files at the top, the program as
// built and runnable alone, with its version resource and manifest, the
// Windows manual page as HTML, and a README.txt with DOS line ends; and two builds of the same sources giving the same bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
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
  // A pipe gets Windows' line ends.
  EXPECT_EQ(version.output, "restamp " PACKAGE_VERSION "\r\n");
}

// The resources of a PE file (an exe), read as the loader reads them: the
// data of the first language of a resource of a type and number.
class PeResources {
 public:
  explicit PeResources(std::string image) : image_(std::move(image)) {
    const std::uint32_t pe = U32(0x3c);
    if (image_.compare(pe, 4, std::string("PE\0\0", 4)) != 0) return;
    const std::uint16_t sections = U16(pe + 6);
    const std::uint16_t optional_size = U16(pe + 20);
    const std::size_t optional = pe + 24;
    if (U16(optional) != 0x20b) return;  // PE32+
    // The data directories: export, import, then the resources.
    resources_rva_ = U32(optional + 112 + 2 * 8);
    for (std::uint16_t i = 0; i < sections; ++i) {
      const std::size_t at = optional + optional_size + 40 * i;
      sections_.push_back({U32(at + 12), U32(at + 8), U32(at + 20)});
    }
  }

  std::optional<std::string> Find(std::uint32_t type, std::uint32_t id) const {
    const std::optional<std::size_t> root = Offset(resources_rva_);
    if (!root) return std::nullopt;
    // Three levels: the type, the number, the language.
    std::optional<std::uint32_t> entry = Entry(*root, type);
    if (entry && (*entry & 0x80000000u)) entry = Entry(*root + (*entry & 0x7fffffffu), id);
    if (entry && (*entry & 0x80000000u)) entry = Entry(*root + (*entry & 0x7fffffffu), {});
    if (!entry || (*entry & 0x80000000u)) return std::nullopt;
    const std::size_t data = *root + *entry;
    const std::optional<std::size_t> at = Offset(U32(data));
    if (!at) return std::nullopt;
    return image_.substr(*at, U32(data + 4));
  }

 private:
  struct Section {
    std::uint32_t rva, size, file_offset;
  };

  std::uint32_t U16(std::size_t at) const {
    if (at + 2 > image_.size()) return 0;
    return static_cast<unsigned char>(image_[at]) | static_cast<unsigned char>(image_[at + 1]) << 8;
  }
  std::uint32_t U32(std::size_t at) const { return U16(at) | U16(at + 2) << 16; }

  std::optional<std::size_t> Offset(std::uint32_t rva) const {
    for (const Section& section : sections_) {
      if (rva >= section.rva && rva < section.rva + section.size) {
        return section.file_offset + (rva - section.rva);
      }
    }
    return std::nullopt;
  }

  // The offset word of a directory's entry of that number, or of its first
  // entry where none is asked for.
  std::optional<std::uint32_t> Entry(std::size_t directory,
                                     std::optional<std::uint32_t> id) const {
    const std::uint32_t entries = U16(directory + 12) + U16(directory + 14);
    for (std::uint32_t i = 0; i < entries; ++i) {
      const std::size_t at = directory + 16 + 8 * i;
      if (!id || U32(at) == *id) return U32(at + 4);
    }
    return std::nullopt;
  }

  std::string image_;
  std::uint32_t resources_rva_ = 0;
  std::vector<Section> sections_;
};

// A version resource's texts (StringFileInfo's), by their keys, and its
// fixed part's file and product versions as "1.1.0.0".
struct VersionInfo {
  std::map<std::string, std::string> texts;
  std::string file_version, product_version;
};

VersionInfo ReadVersionInfo(const std::string& data) {
  VersionInfo info;
  const auto u16 = [&](std::size_t at) -> std::uint32_t {
    return at + 2 > data.size() ? 0
                                : static_cast<unsigned char>(data[at]) |
                                      static_cast<unsigned char>(data[at + 1]) << 8;
  };
  const auto text = [&](std::size_t at, std::size_t end) {
    std::string out;
    for (; at + 1 < end && u16(at) != 0; at += 2) out += u16(at) < 128 ? char(u16(at)) : '?';
    return out;
  };
  const auto aligned = [](std::size_t at) { return (at + 3) & ~std::size_t{3}; };
  // Each node: its length, its value's length, its type (1 text), its key,
  // its value, then its children, each on a 4-byte boundary.
  const auto walk = [&](auto&& self, std::size_t at, std::size_t parent_end) -> void {
    while (at + 6 <= parent_end) {
      const std::size_t length = u16(at), value_length = u16(at + 2), type = u16(at + 4);
      if (length == 0) return;
      const std::size_t end = std::min(at + length, parent_end);
      const std::string key = text(at + 6, end);
      std::size_t value = aligned(at + 6 + 2 * (key.size() + 1));
      const std::size_t value_bytes = type == 1 ? 2 * value_length : value_length;
      if (key == "VS_VERSION_INFO" && value_bytes >= 52 && u16(value) == 0x04bd) {
        const auto version = [&](std::size_t ms) {
          return std::to_string(u16(ms + 2)) + "." + std::to_string(u16(ms)) + "." +
                 std::to_string(u16(ms + 6)) + "." + std::to_string(u16(ms + 4));
        };
        info.file_version = version(value + 8);
        info.product_version = version(value + 16);
      } else if (type == 1 && value_length > 0) {
        info.texts[key] = text(value, end);
      }
      self(self, aligned(value + value_bytes), end);
      at = aligned(end);
    }
  };
  walk(walk, 0, data.size());
  return info;
}

// What Explorer's Details show, from the package's version, and the
// manifest that makes it long-path aware on Windows 10 and 11.
TEST_F(WineZipTest, TheProgramCarriesItsVersionAndItsManifest) {
  const PeResources resources(Member("restamp.exe"));
  const std::optional<std::string> version = resources.Find(16, 1);  // RT_VERSION
  ASSERT_TRUE(version) << "no version resource";
  VersionInfo info = ReadVersionInfo(*version);
  EXPECT_EQ(info.file_version, PACKAGE_VERSION ".0");
  EXPECT_EQ(info.product_version, PACKAGE_VERSION ".0");
  EXPECT_EQ(info.texts["FileVersion"], PACKAGE_VERSION);
  EXPECT_EQ(info.texts["ProductVersion"], PACKAGE_VERSION);
  EXPECT_EQ(info.texts["ProductName"], "Restamp");
  EXPECT_NE(info.texts["FileDescription"].find("upload date"), std::string::npos)
      << info.texts["FileDescription"];
  EXPECT_EQ(info.texts["OriginalFilename"], "restamp.exe");

  const std::optional<std::string> manifest = resources.Find(24, 1);  // RT_MANIFEST
  ASSERT_TRUE(manifest) << "no manifest for the process";
  EXPECT_TRUE(std::regex_search(*manifest, std::regex(R"(<longPathAware[^>]*>\s*true\s*</longPathAware>)")))
      << *manifest;
  EXPECT_NE(manifest->find(R"(<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)"),
            std::string::npos)
      << "Windows 10 and 11 are not named:\n" << *manifest;
}

// Two builds of these sources in two directories of different lengths, the
// compiler cache left out: the same exe and the same zip, byte for byte.
TEST(WineRebuildTest, TwoBuildsOfTheSameSourcesGiveTheSameExeAndZip) {
  if (::access((Wine::Find().build + "/CPackConfig.cmake").c_str(), R_OK) != 0) {
    GTEST_SKIP() << "no Windows build (make test-windows)";
  }
  for (const char* tool : {"x86_64-w64-mingw32-g++-posix", "cpack", "mandoc", "zip", "unzip"}) {
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  TempDir scratch;
  std::vector<std::string> exes, zips;
  for (const char* name : {"a", "a-build-directory-of-a-longer-name"}) {
    const std::string dir = (scratch / name).string();
    const CommandResult build = Command(
        "export CCACHE_DISABLE=1; unset CMAKE_CXX_COMPILER_LAUNCHER CMAKE_C_COMPILER_LAUNCHER; "
        "cmake -S " SOURCE_DIR " -B " + Quoted(dir) +
        " -DCMAKE_TOOLCHAIN_FILE=" SOURCE_DIR "/cmake/mingw-w64-x86_64.cmake -DRESTAMP_TESTS=OFF"
        " >/dev/null && cmake --build " + Quoted(dir) + " -j 3 --target restamp manual_html"
        " >/dev/null && cd " + Quoted(dir) + " && cpack -G ZIP >/dev/null");
    ASSERT_EQ(build.status, 0) << build.output;
    exes.push_back(ReadFileBytes(dir + "/restamp.exe"));
    zips.push_back(ReadFileBytes(dir + "/restamp-" PACKAGE_VERSION "-win64.zip"));
  }
  EXPECT_TRUE(exes[0] == exes[1]) << "the two exes differ";
  EXPECT_TRUE(zips[0] == zips[1]) << "the two zips differ";
}

// The headings of the Windows page as mandoc renders it for a terminal, in
// order: a section's at the margin, a subsection's three columns in, the
// page's header and footer left out.
std::vector<std::string> WindowsPageHeadings() {
  const CommandResult page = Command("cd " DOC_DIR " && mandoc -Tascii restamp-windows.1");
  EXPECT_EQ(page.status, 0) << page.output;
  // Bold is drawn as a character, a backspace and the character again.
  const std::string text = std::regex_replace(page.output, std::regex(".\b"), "");
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  std::vector<std::string> headings;
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line[0] != ' ') {
      headings.push_back(line);
    } else if (line.size() > 3 && line.compare(0, 3, "   ") == 0 && line[3] != ' ') {
      headings.push_back(line.substr(3));
    }
  }
  return headings;
}

// The zip's manual is the Windows page: its headings are those of that
// page, and it names nothing that only Linux has.
TEST_F(WineZipTest, TheHtmlManualIsTheWindowsPage) {
  if (!HaveTool("mandoc")) GTEST_SKIP() << "mandoc is not installed";
  const std::vector<std::string> page_headings = WindowsPageHeadings();
  ASSERT_FALSE(page_headings.empty()) << "no section in the Windows page";

  const std::string html = Member("restamp.html");
  std::vector<std::string> html_headings;
  const std::regex heading(R"(<h[12] class="S[hs]"[^>]*>(?:<a [^>]*>)?([^<]*))");
  for (std::sregex_iterator it(html.begin(), html.end(), heading), end; it != end; ++it) {
    // mandoc wraps long lines, inside a heading too.
    html_headings.push_back(std::regex_replace((*it)[1].str(), std::regex(R"(\s+)"), " "));
  }
  EXPECT_EQ(html_headings, page_headings);
  EXPECT_NE(html.find("<title>RESTAMP(1)</title>"), std::string::npos);

  // The text as a browser shows it, its tags left out.
  std::string text = std::regex_replace(html, std::regex("<[^>]*>"), "");
  text = std::regex_replace(text, std::regex("&amp;"), "&");
  for (const char* linux_only :
       {"/dev/tty", "XDG_CONFIG_HOME", "crontab", "CAP_", "chattr", "/srv/", "mv -n", "~/"}) {
    const std::size_t at = text.find(linux_only);
    EXPECT_EQ(at, std::string::npos)
        << linux_only << " in the Windows page: "
        << (at == std::string::npos ? "" : text.substr(at < 80 ? 0 : at - 80, 160));
  }
  for (const char* windows : {"C:\\BBS\\FILES", "%ERRORLEVEL%", "ren ", "del "}) {
    EXPECT_NE(text.find(windows), std::string::npos) << windows << " is not in the Windows page";
  }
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
