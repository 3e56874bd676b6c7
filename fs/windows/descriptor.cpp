#include "fs/descriptor.h"

#include <io.h>

namespace fs {

// The C runtime's descriptor of a Win32 handle: its close closes the handle.
void Descriptor::Reset(int fd) {
  if (fd_ >= 0) ::_close(fd_);
  fd_ = fd;
}

}  // namespace fs
