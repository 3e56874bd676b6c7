/*
 * Closes the descriptor held, if any, before taking the new one.
 */
#include "fs/descriptor.h"

#include <unistd.h>

namespace fs {

void Descriptor::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

}  // namespace fs
