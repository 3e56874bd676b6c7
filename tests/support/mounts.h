// File systems a test mounts for itself (tmpfs, ext4 and btrfs images on
// loop devices), undone even when the test fails. The test file system over
// FUSE is mounted_testfs.h's.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace failure_test {

namespace fsys = std::filesystem;

// A mount undone, with its loop device, when the guard goes.
class Mount {
 public:
  // tmpfs with these options ("size=64k").
  static std::optional<Mount> Tmpfs(const fsys::path& at,
                                    const std::string& options);
  // A fresh ext4 image of megabytes, loop-mounted.
  static std::optional<Mount> Ext4Image(const fsys::path& image,
                                        const fsys::path& at, int megabytes,
                                        const std::string& options = "");
  // A fresh FAT image of megabytes, loop-mounted: names without regard to
  // case.
  static std::optional<Mount> VfatImage(const fsys::path& image, const fsys::path& at,
                                        int megabytes);
  // A fresh btrfs image of megabytes (at least 128), loop-mounted.
  static std::optional<Mount> BtrfsImage(const fsys::path& image,
                                         const fsys::path& at, int megabytes);
  // Unmounts, then mounts the same image again (after a shutdown).
  bool Remount();
  // The same, on a loop device other than the one it had (a disk found in
  // another order, an image attached again): its device number changes.
  bool RemountOnAnotherDevice();
  Mount(Mount&& other) noexcept;
  Mount& operator=(Mount&& other) noexcept;
  ~Mount();
  const fsys::path& at() const { return at_; }

 private:
  Mount(fsys::path at, fsys::path image, std::string options)
      : at_(std::move(at)), image_(std::move(image)), options_(std::move(options)) {}
  bool Unmount();
  fsys::path at_;
  fsys::path image_;  // empty for tmpfs
  std::string options_;
  std::string type_ = "ext4";  // of the image
  bool mounted_ = true;
};

}  // namespace failure_test
