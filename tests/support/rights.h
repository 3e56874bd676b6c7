// Rights beyond the permission bits, set and read back by path, for tests
// that check a new file keeps them: extended attributes (ACLs among them)
// and file flags, through the system calls themselves.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace restamp_test {

// Sets the attribute; false where the file system or this process refuses.
bool SetAttribute(const std::filesystem::path& path, const std::string& name,
                  const std::string& value);
// Its value; nullopt where the file has none by that name.
std::optional<std::string> Attribute(const std::filesystem::path& path,
                                     const std::string& name);

// Adds flags (FS_IOC_SETFLAGS, as chattr +); false where refused.
bool AddFileFlags(const std::filesystem::path& path, unsigned flags);
// The file flags; nullopt where the file system keeps none.
std::optional<unsigned> FileFlags(const std::filesystem::path& path);

// Every user.*, trusted.* and system.posix_acl_* attribute with its value,
// and the flags among `flags`, as one text to compare.
std::string RightsText(const std::filesystem::path& path, unsigned flags);

}  // namespace restamp_test
