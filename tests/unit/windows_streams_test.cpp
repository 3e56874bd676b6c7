// Under wine: standard output and error are in binary mode from the start,
// so that the report's CR LF reaches the caller as it was written.
#include <cstdio>
#include <fcntl.h>
#include <io.h>

#include <gtest/gtest.h>

#include "runend/output.h"

namespace {

TEST(StandardStreams, AreBinaryFromTheStart) {
  runend::WriteAll(runend::Stream::Error, "");  // the streams' own file linked
  // _setmode gives the mode it replaces.
  EXPECT_EQ(::_setmode(::_fileno(stdout), _O_BINARY), _O_BINARY);
  EXPECT_EQ(::_setmode(::_fileno(stderr), _O_BINARY), _O_BINARY);
}

}  // namespace
