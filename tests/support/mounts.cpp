/*
 * Mounts file systems and ties each to a guard object. Tmpfs is mounted by the system call
 * directly, while the image kinds make a file, format it and then share Remount for the mounting.
 * The flag mounted_ records whether there is something to undo: Unmount does nothing without it,
 * and a move hands it over so that one guard alone undoes the mount.
 */
#include "mounts.h"

#include <sys/mount.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "launching.h"

namespace failure_test {

std::optional<Mount> Mount::Tmpfs(const fsys::path& at, const std::string& options) {
  fsys::create_directories(at);
  if (::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    return std::nullopt;
  }
  // The constructor leaves mounted_ true, which fits here as the mount is already in place.
  return Mount(at, "", options);
}

std::optional<Mount> Mount::Ext4Image(const fsys::path& image, const fsys::path& at,
                                      int megabytes, const std::string& options) {
  fsys::create_directories(at);
  std::string quoted_image = "'" + image.string() + "'";
  // truncate only sets the length, so the image is sparse; -F lets mkfs.ext4 work on a plain file
  // instead of a block device.
  if (System("truncate -s " + std::to_string(megabytes) + "M " + quoted_image) != 0 ||
      System("mkfs.ext4 -q -F " + quoted_image) != 0) {
    return std::nullopt;
  }
  Mount mount(at, image, options);
  // Nothing is mounted yet. Left true, the flag would make Remount try an unmount first and give
  // up when that failed.
  mount.mounted_ = false;
  if (!mount.Remount()) return std::nullopt;
  return mount;
}

std::optional<Mount> Mount::BtrfsImage(const fsys::path& image, const fsys::path& at,
                                       int megabytes) {
  fsys::create_directories(at);
  std::string quoted_image = "'" + image.string() + "'";
  if (System("truncate -s " + std::to_string(megabytes) + "M " + quoted_image) != 0 ||
      System("mkfs.btrfs -q -f " + quoted_image + " >/dev/null 2>&1") != 0) {
    return std::nullopt;
  }
  Mount mount(at, image, "");
  // Set before Remount, which passes it to mount -t; the default is ext4.
  mount.type_ = "btrfs";
  mount.mounted_ = false;
  if (!mount.Remount()) return std::nullopt;
  return mount;
}

std::optional<Mount> Mount::VfatImage(const fsys::path& image, const fsys::path& at,
                                      int megabytes) {
  fsys::create_directories(at);
  std::string quoted_image = "'" + image.string() + "'";
  if (System("truncate -s " + std::to_string(megabytes) + "M " + quoted_image) != 0 ||
      System("mkfs.vfat " + quoted_image + " >/dev/null 2>&1") != 0) {
    return std::nullopt;
  }
  Mount mount(at, image, "");
  mount.type_ = "vfat";
  mount.mounted_ = false;
  if (!mount.Remount()) return std::nullopt;
  return mount;
}

bool Mount::Remount() {
  if (mounted_ && !Unmount()) return false;
  // With options "noatime" this gives "loop,noatime", with none just "loop".
  std::string opts = "loop" + (options_.empty() ? "" : "," + options_);
  mounted_ = System("mount -t " + type_ + " -o " + opts + " '" + image_.string() + "' '" +
                    at_.string() + "'") == 0;
  return mounted_;
}

bool Mount::RemountOnAnotherDevice() {
  struct stat before {};
  // The order matters: a tmpfs is turned away while still mounted, and the device number is read
  // before the unmount takes it away.
  if (image_.empty() || ::stat(at_.c_str(), &before) != 0 || !Unmount()) return false;
  // Stand-ins take the free loop devices up to and past the one it had.
  std::vector<std::string> held;
  for (int i = 0; i < 3; ++i) {
    const std::string stand_in = image_.string() + ".stand-in" + std::to_string(i);
    if (System("truncate -s 1M '" + stand_in + "'") != 0) break;
    const RunResult attached = RunProgram({"losetup", "-f", "--show", stand_in});
    if (attached.exit_status != 0 || attached.out.empty()) break;
    held.push_back(attached.out.substr(0, attached.out.find('\n')));
  }
  const bool mounted = Remount();
  // Let go only after the remount, or the old device could be free to be chosen again.
  for (const std::string& device : held) System("losetup -d " + device);
  struct stat after {};
  return mounted && ::stat(at_.c_str(), &after) == 0 && after.st_dev != before.st_dev;
}

bool Mount::Unmount() {
  if (!mounted_) return true;
  // A loop device set up by mount is let go with the unmount (autoclear).
  bool done = ::umount(at_.c_str()) == 0 || ::umount2(at_.c_str(), MNT_DETACH) == 0;
  if (done) mounted_ = false;
  return done;
}

Mount::Mount(Mount&& other) noexcept
    : at_(std::move(other.at_)), image_(std::move(other.image_)),
      options_(std::move(other.options_)), type_(std::move(other.type_)),
      mounted_(other.mounted_) {
  other.mounted_ = false;
}

Mount& Mount::operator=(Mount&& other) noexcept {
  if (this != &other) {
    // Must come before at_ is overwritten, since Unmount finds the old mount by it.
    Unmount();
    at_ = std::move(other.at_);
    image_ = std::move(other.image_);
    options_ = std::move(other.options_);
    type_ = std::move(other.type_);
    mounted_ = other.mounted_;
    other.mounted_ = false;
  }
  return *this;
}

Mount::~Mount() { Unmount(); }

}  // namespace failure_test
