/*
 * Computes CRC-32C over plain byte ranges, and an order-dependent sum over fixed-size records that
 * leaves out each record's four-byte date field while comparing that date with an expected one.
 * Each job has a table-driven body and, on x86-64, one built on the SSE4.2 instruction. Two
 * function pointers, set once at start-up, choose between them, and the public functions go
 * through those pointers. The inner CRC helpers take and return the raw register; their callers do
 * the inversions at either end.
 */
#include "stamp/journal_checksum.h"

#include <array>
#include <cstring>

#include "stamp/journal_coding.h"

#if defined(__x86_64__) || defined(__i386__)
#include <nmmintrin.h>
#endif

namespace stamp {
namespace {

// Entry i is the register after byte i has passed through eight one-bit steps. For i = 0x80, seven
// shifts bring the bit down to 1 and the eighth drops it and applies the constant, so the entry is
// 0x82F63B78 itself.
constexpr std::array<std::uint32_t, 256> MakeTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (c & 1 ? 0x82F63B78u : 0);
    table[i] = c;
  }
  return table;
}
constexpr std::array<std::uint32_t, 256> kTable = MakeTable();

// Nothing is inverted here, so one CRC can be fed in several parts, as SumRecords does around the
// date. With n = 0 the register comes back unchanged.
std::uint32_t CrcBytes(std::uint32_t c, const std::uint8_t* p, std::size_t n) {
  while (n-- > 0) c = kTable[(c ^ *p++) & 0xFF] ^ (c >> 8);
  return c;
}

#if defined(__x86_64__)
// Gives the same register as CrcBytes. The target attribute lets this function alone use SSE4.2,
// so it may run only where the processor has been found to support it.
__attribute__((target("sse4.2"))) inline std::uint32_t CrcInstruction(
    std::uint32_t c, const std::uint8_t* p, std::size_t n) {
  std::uint64_t wide = c;
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t v;
    // Copied rather than read through a cast pointer, since p need not be aligned.
    std::memcpy(&v, p, 8);
    wide = _mm_crc32_u64(wide, v);
  }
  c = static_cast<std::uint32_t>(wide);
  // The tail in as few steps as its length allows (a record's parts end in
  // up to seven bytes): the same CRC as byte by byte.
  if (n >= 4) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    c = _mm_crc32_u32(c, v);
    p += 4;
    n -= 4;
  }
  // Each step leaves less than its own width: seven bytes go as 4, 2 and 1, three as 2 and 1.
  if (n >= 2) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    c = _mm_crc32_u16(c, v);
    p += 2;
    n -= 2;
  }
  if (n > 0) c = _mm_crc32_u8(c, *p);
  return c;
}
#endif

// Each record's CRC-32C of all but its date field starts afresh, so that
// the processor works on several records at once rather than waiting on one
// long chain; the multiply then makes the sum depend on the records' order.
template <typename Crc>
inline RecordsSum SumRecords(std::uint32_t sum, const std::uint8_t* records,
                             std::size_t count, std::size_t size, std::size_t date,
                             std::uint32_t expected, Crc crc) {
  bool all = true;
  for (std::size_t i = 0; i < count; ++i, records += size) {
    std::uint32_t c = crc(~0u, records, date);
    // Resumes behind the date, as if its four bytes were not in the record. The field must lie
    // wholly inside the record (date + 4 at most size), or the unsigned length would wrap.
    c = ~crc(c, records + date + 4, size - date - 4);
    // The multiplier is odd, so the step can be undone modulo 2^32: two sums that differ before it
    // still differ after it.
    sum = (sum ^ c) * 0x01000193u;
    all &= ReadDateField(records + date) == expected;
  }
  return {sum, all};
}

RecordsSum RecordsBytes(std::uint32_t sum, const std::uint8_t* records, std::size_t count,
                        std::size_t size, std::size_t date, std::uint32_t expected) {
  return SumRecords(sum, records, count, size, date, expected, CrcBytes);
}

#if defined(__x86_64__)
// A part of a record whose length is known when compiled, wholly unrolled.
template <std::size_t N>
__attribute__((target("sse4.2"), always_inline)) inline std::uint32_t CrcFixed(
    std::uint32_t c, const std::uint8_t* p) {
  std::uint64_t wide = c;
  // The bound is written i + 8 <= N because N - 8 would wrap for an N below 8.
  for (std::size_t i = 0; i + 8 <= N; i += 8) {
    std::uint64_t v;
    std::memcpy(&v, p + i, 8);
    wide = _mm_crc32_u64(wide, v);
  }
  c = static_cast<std::uint32_t>(wide);
  // The offsets of the tail's steps, fixed when compiled. For N = 23 the loop takes 16 bytes, four
  // follow at 16, two at 20 (at2) and the last one at 22 (at1).
  constexpr std::size_t at = N / 8 * 8;
  if constexpr (N % 8 >= 4) {
    std::uint32_t v;
    std::memcpy(&v, p + at, 4);
    c = _mm_crc32_u32(c, v);
  }
  constexpr std::size_t at2 = at + (N % 8 >= 4 ? 4 : 0);
  if constexpr ((N - at2) >= 2) {
    std::uint16_t v;
    std::memcpy(&v, p + at2, 2);
    c = _mm_crc32_u16(c, v);
  }
  constexpr std::size_t at1 = at2 + ((N - at2) >= 2 ? 2 : 0);
  if constexpr (N > at1) c = _mm_crc32_u8(c, p[at1]);
  return c;
}

template <std::size_t Size, std::size_t Date>
__attribute__((target("sse4.2"), always_inline)) inline std::uint32_t RecordCrc(
    const std::uint8_t* r) {
  // The inner call covers the bytes before the date and hands its raw register to the outer one;
  // only the finished value is inverted, as in SumRecords.
  return ~CrcFixed<Size - Date - 4>(CrcFixed<Date>(~0u, r), r + Date + 4);
}

// One kind's records, four at a time: their chains are independent, so the
// processor runs them side by side; the sum then takes them in order. The
// dates' comparison fills the time the CRC unit leaves over.
template <std::size_t Size, std::size_t Date>
__attribute__((target("sse4.2"))) RecordsSum RecordsOfKind(std::uint32_t sum,
                                                           const std::uint8_t* records,
                                                           std::size_t count,
                                                           std::uint32_t expected) {
  bool all = true;
  for (; count >= 4; count -= 4, records += 4 * Size) {
    const std::uint32_t c0 = RecordCrc<Size, Date>(records);
    const std::uint32_t c1 = RecordCrc<Size, Date>(records + Size);
    const std::uint32_t c2 = RecordCrc<Size, Date>(records + 2 * Size);
    const std::uint32_t c3 = RecordCrc<Size, Date>(records + 3 * Size);
    // Folded one by one in record order, exactly as SumRecords does, so both bodies give the same
    // sum and a buffer may be summed in chained calls split between any two records.
    sum = (sum ^ c0) * 0x01000193u;
    sum = (sum ^ c1) * 0x01000193u;
    sum = (sum ^ c2) * 0x01000193u;
    sum = (sum ^ c3) * 0x01000193u;
    // Plain & rather than &&: all four dates are compared without a branch.
    all &= (ReadDateField(records + Date) == expected) &
           (ReadDateField(records + Size + Date) == expected) &
           (ReadDateField(records + 2 * Size + Date) == expected) &
           (ReadDateField(records + 3 * Size + Date) == expected);
  }
  // The up to three records left over: ten records make two rounds of four and two single ones.
  for (; count > 0; --count, records += Size) {
    sum = (sum ^ RecordCrc<Size, Date>(records)) * 0x01000193u;
    all &= ReadDateField(records + Date) == expected;
  }
  return {sum, all};
}

__attribute__((target("sse4.2"))) RecordsSum RecordsInstruction(
    std::uint32_t sum, const std::uint8_t* records, std::size_t count, std::size_t size,
    std::size_t date, std::uint32_t expected) {
  // Turns the run-time layout into template arguments. Size and date offset must both match, or
  // the unrolled code would skip the wrong four bytes; any other layout takes the general loop
  // below.
  if (size == kHdrKind.RecordSize && date == kHdrKind.DateOffset) {
    return RecordsOfKind<kHdrKind.RecordSize, kHdrKind.DateOffset>(sum, records, count,
                                                                   expected);
  }
  if (size == kIdxKind.RecordSize && date == kIdxKind.DateOffset) {
    return RecordsOfKind<kIdxKind.RecordSize, kIdxKind.DateOffset>(sum, records, count,
                                                                   expected);
  }
  // The lambda carries the target attribute itself, so that CrcInstruction can be inlined into it.
  auto crc = [](std::uint32_t c, const std::uint8_t* p, std::size_t n)
                 __attribute__((target("sse4.2"))) { return CrcInstruction(c, p, n); };
  return SumRecords(sum, records, count, size, date, expected, crc);
}
#endif

using RecordsBody = RecordsSum (*)(std::uint32_t, const std::uint8_t*, std::size_t,
                                   std::size_t, std::size_t, std::uint32_t);
using CrcBody = std::uint32_t (*)(std::uint32_t, const std::uint8_t*, std::size_t);

#if defined(__x86_64__)
// Asked at run time, because x86-64 alone does not promise SSE4.2. Either answer leads to the same
// checksums, so a journal written on one machine can be checked on another.
RecordsBody ChooseRecords() {
  return __builtin_cpu_supports("sse4.2") ? RecordsInstruction : RecordsBytes;
}
CrcBody ChooseCrc() { return __builtin_cpu_supports("sse4.2") ? CrcInstruction : CrcBytes; }
#else
RecordsBody ChooseRecords() { return RecordsBytes; }
CrcBody ChooseCrc() { return CrcBytes; }
#endif
const RecordsBody records_body = ChooseRecords();

const CrcBody crc_body = ChooseCrc();

}  // namespace

// The inversion on entry undoes the one a previous call ended with, so Crc32c(Crc32c(0, a), b) is
// the CRC of a followed by b. Starting from 0 sets the register to all ones, and an empty range
// returns crc as it was.
std::uint32_t Crc32c(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
  return ~crc_body(~crc, data, size);
}

// The expected date of 0 is a filler: the comparison's outcome is dropped and only the sum
// returned.
std::uint32_t RecordsChecksum(std::uint32_t sum, const std::uint8_t* records,
                              std::size_t count, const RecordFileKind& kind) {
  return records_body(sum, records, count, kind.RecordSize, kind.DateOffset, 0).sum;
}

// The sum equals RecordsChecksum's for the same records, whatever is expected. With no records it
// is returned unchanged and all_expected is true.
RecordsSum SumRecordsExpecting(std::uint32_t sum, const std::uint8_t* records,
                               std::size_t count, const RecordFileKind& kind,
                               UploadDate expected) {
  return records_body(sum, records, count, kind.RecordSize, kind.DateOffset, expected);
}

}  // namespace stamp
