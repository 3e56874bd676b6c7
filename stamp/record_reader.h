// A record file read a buffer at a time, into a buffer its caller owns, so
// that no part of the program keeps one of its own. The buffer holds whole
// records of either kind, so that each read begins at a record's start.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fs/errors.h"
#include "fs/survey.h"
#include "stamp/kinds.h"

namespace stamp {

// The most bytes of records that one read or one write moves: whole records
// of either kind. About 250 KiB: many records move per system call, and it
// stays in a core's cache.
inline constexpr std::size_t kRecordBufferSize =
    32 * std::size_t{kHdrKind.RecordSize} * kIdxKind.RecordSize;

struct RecordBuffer {
  alignas(4096) std::uint8_t Bytes[kRecordBufferSize];
};

// A buffer for one caller, made once for all the files it reads; its bytes
// are left as they are, so that only the pages a read fills are touched.
inline std::unique_ptr<RecordBuffer> NewRecordBuffer() {
  return std::unique_ptr<RecordBuffer>(new RecordBuffer);
}

class RecordReader {
 public:
  explicit RecordReader(RecordBuffer& buffer) : buffer_(buffer) {}
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;

  fs::Failure Open(const fs::Directory& directory, const std::string& name) {
    return stream_.Open(directory, name);
  }
  fs::Failure Open(const std::string& name) { return stream_.Open(name); }
  // The next buffer's worth of the file: as many bytes as the buffer holds,
  // fewer only at its end (none once past it).
  fs::Failure Next() {
    size_ = 0;
    return stream_.Read(buffer_.Bytes, kRecordBufferSize, size_);
  }
  // One read of up to `most` bytes (at most a buffer's worth).
  fs::Failure NextOnce(std::size_t most) {
    size_ = 0;
    return stream_.ReadOnce(buffer_.Bytes, std::min(most, kRecordBufferSize), size_);
  }
  const std::uint8_t* Data() const { return buffer_.Bytes; }
  std::size_t Size() const { return size_; }
  // Whether the last read met the file's end: only a full buffer can be
  // followed by more.
  bool AtEnd() const { return size_ < kRecordBufferSize; }

 private:
  RecordBuffer& buffer_;
  fs::ReadStream stream_;
  std::size_t size_ = 0;
};

}  // namespace stamp
