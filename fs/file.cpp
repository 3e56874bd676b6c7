// What a record stream is on every platform; its calls are the platform's.
#include "fs/file.h"

#include <utility>

namespace fs {

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    fd_ = std::move(other.fd_);
    position_ = other.position_;
    lease_ = other.lease_;
    flags_ = other.flags_;
    other.lease_ = -1;
  }
  return *this;
}

}  // namespace fs
