// The screen model fed arbitrary output on a screen of any size from 1 x 1:
// the cursor always on screen, and every cell the painter is told of too.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "console/screen.h"

namespace {

// abort ends the process in every build, where an assert would vanish under NDEBUG, and libFuzzer
// reports it together with the input that led there.
void Check(bool ok) {
  if (!ok) std::abort();
}

class CheckingPainter : public console::Painter {
 public:
  CheckingPainter(int width, int height) : width_(width), height_(height) {}
  void Put(console::Position at, std::uint8_t, console::Attribute) override {
    // Positions count from 1, so on a 1 x 1 screen {1, 1} is the sole cell that passes.
    Check(at.x >= 1 && at.x <= width_ && at.y >= 1 && at.y <= height_);
  }
  void ScrollUp(console::Attribute) override {}
  void Bell() override {}
  void Clear(console::Attribute) override {}

 private:
  int width_;
  int height_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const int width = input.ConsumeIntegralInRange<int>(1, 300);
  const int height = input.ConsumeIntegralInRange<int>(1, 100);
  console::Screen screen(width, height, console::kTerminalDefault);
  CheckingPainter painter(width, height);
  while (input.remaining_bytes() > 0) {
    // Values 2 to 9 all go to the write, so output far outweighs clears and attribute changes. The
    // choice itself uses up input, which is what ends the loop.
    switch (input.ConsumeIntegralInRange<int>(0, 9)) {
      case 0:
        screen.Clear(&painter);
        Check(screen.Cursor() == console::Position{1, 1});
        break;
      case 1:
        screen.SetAttribute(console::Pc(input.ConsumeIntegral<std::uint8_t>()));
        break;
      default:
        // Up to two rows' worth in one write: at width 80 that is 160 bytes, enough to run past
        // the right edge.
        screen.Write(input.ConsumeRandomLengthString(2 * width), &painter);
    }
    const console::Position at = screen.Cursor();
    // The row must be known to be on screen before RowText is asked for it.
    Check(at.x >= 1 && at.x <= width && at.y >= 1 && at.y <= height);
    Check(screen.RowText(at.y).size() == static_cast<std::size_t>(width));
  }
  return 0;
}
