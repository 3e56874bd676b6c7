// The key decoder fed arbitrary bytes with arbitrary pauses between them:
// it never holds bytes past their deadline, gives no key that is not in the
// PC key map, and never more keys than bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <bitset>
#include <cstdint>
#include <cstdlib>

#include "console/keys.h"

namespace {

// The scan codes a key without a character may carry, written out from the
// key map rather than taken from the decoder.
std::bitset<256> ScanCodes() {
  std::bitset<256> codes;
  auto range = [&](int from, int to) {
    for (int c = from; c <= to; ++c) codes.set(c);
  };
  codes.set(3);                      // Ctrl-@
  codes.set(15);                     // Shift-Tab
  range(16, 25); range(30, 38); range(44, 50);  // Alt with a letter
  range(120, 131);                   // Alt with a digit, - and =
  range(59, 68); range(84, 113);     // F1-F10 plain, Shift, Ctrl, Alt
  range(133, 140);                   // F11, F12
  for (int c : {71, 72, 73, 75, 77, 79, 80, 81, 82, 83,        // grey keys
                141, 145, 115, 116, 119, 117, 132, 118, 146, 147,
                152, 160, 155, 157, 151, 159, 153, 161, 162, 163}) {
    codes.set(c);
  }
  return codes;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::bitset<256> kScanCodes = ScanCodes();
  FuzzedDataProvider input(data, size);
  console::KeyDecoderSetup setup;
  setup.utf8 = input.ConsumeBool();
  setup.erase = input.ConsumeBool() ? 127 : 8;
  console::KeyDecoder decoder(setup);

  std::int64_t now = 0;
  std::size_t bytes = 0;
  std::size_t keys = 0;
  auto take_all = [&] {
    while (auto key = decoder.Take()) {
      ++keys;
      if (key->character != 0) {
        Check(key->scan == 0);
        Check(key->character != 10);  // a line feed is Enter
      } else {
        Check(kScanCodes[key->scan]);
      }
    }
    Check(keys <= bytes);
  };
  while (input.remaining_bytes() > 0) {
    if (input.ConsumeProbability<float>() < 0.2f) {
      now += input.ConsumeIntegralInRange<int>(0, 250);
      const auto deadline = decoder.Deadline();
      decoder.Tick(now);
      // Past its deadline nothing may stay held: a stuck decoder would
      // swallow every key that follows.
      if (deadline && now >= *deadline) Check(!decoder.Deadline());
    } else {
      decoder.Add(input.ConsumeIntegral<std::uint8_t>(), now);
      ++bytes;
    }
    take_all();
  }
  now += setup.esc_wait_ms;
  decoder.Tick(now);
  Check(!decoder.Deadline());
  take_all();
  return 0;
}
