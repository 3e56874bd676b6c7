// The journal's checksums: of its entries, and of the records a file holds
// whatever their dates.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stamp/kinds.h"
#include "stamp/upload_date.h"

namespace stamp {

// CRC-32C (Castagnoli), chained from `crc` (0 to start); the processor's
// own instruction where it has one.
std::uint32_t Crc32c(std::uint32_t crc, const std::uint8_t* data, std::size_t size);
// What identifies whole records whatever their dates: each record's
// CRC-32C of every byte but its date field, folded in record order into a
// 32-bit sum (chained from `sum`, 0 to start).
std::uint32_t RecordsChecksum(std::uint32_t crc, const std::uint8_t* records,
                              std::size_t count, const RecordFileKind& kind);

// What a buffer of records sums to, and whether every one of its date
// fields holds `expected`: the journal's common case, a run of one date,
// then costs no second look at the records.
struct RecordsSum {
  std::uint32_t sum;
  bool all_expected;
};
RecordsSum SumRecordsExpecting(std::uint32_t sum, const std::uint8_t* records,
                               std::size_t count, const RecordFileKind& kind,
                               UploadDate expected);

}  // namespace stamp
