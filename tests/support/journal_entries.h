// Journal entries framed as the writer frames them, for journals crafted by
// hand: what no run writes, to see what the reader makes of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stamp/journal_checksum.h"

namespace restamp_test {

// Magic, type, the payload's length in three bytes, the payload, then the
// CRC-32C of all but the magic.
inline std::vector<std::uint8_t> JournalEntry(std::uint8_t type,
                                              const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> out = {'R', 'J', 0x1A, 0x01, type};
  for (int i = 0; i < 3; ++i) out.push_back(static_cast<std::uint8_t>(payload.size() >> (8 * i)));
  for (const std::uint8_t byte : payload) out.push_back(byte);
  const std::uint32_t crc = stamp::Crc32c(0, out.data() + 4, out.size() - 4);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
  return out;
}

// A group of run 1 naming one file and its temporary name, of the kind
// numbered `kind` (0 HDR, 1 IDX), inode and size 0.
inline std::vector<std::uint8_t> GroupEntry(const std::string& name, const std::string& temp,
                                            std::uint8_t kind) {
  std::vector<std::uint8_t> p = {1, 0, 0, 0, kind, 0, 0, 0, 0, 1, 0};
  p.push_back(static_cast<std::uint8_t>(name.size()));
  p.insert(p.end(), name.begin(), name.end());
  p.push_back(static_cast<std::uint8_t>(temp.size()));
  p.insert(p.end(), temp.begin(), temp.end());
  for (int i = 0; i < 16; ++i) p.push_back(0);
  return JournalEntry('G', p);
}

}  // namespace restamp_test
