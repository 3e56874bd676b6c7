// A scripted terminal for the console's logic: keys to give, a break to
// request after a given number of keys, and a record of every write its
// surface sends.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/ansi_surface.h"
#include "console/device.h"

namespace console {

// Thrown where the real device would end the process.
struct RunEnded {
  int status;
};

class FakeDevice : public Device, public EndOfRun, public TerminalLink {
 public:
  // A screen of the size that starts in the attribute, drawn in UTF-8.
  explicit FakeDevice(ViewSize size, Attribute start = kTerminalDefault)
      : surface_(*this, size, start) {}

  std::deque<Key> keys;
  std::vector<std::string> writes;
  // The break is requested while the console waits for the key after this
  // many keys.
  std::optional<int> break_after_keys;
  bool break_now = false;
  int keys_taken = 0;
  int discards = 0;

  void Type(std::string_view text) {
    for (unsigned char c : text) keys.push_back(Key{c, 0});
  }
  void Press(std::uint8_t scan) { keys.push_back(Key{0, scan}); }

  console::Surface& surface() override { return surface_; }
  bool Send(std::string_view bytes) override {
    writes.emplace_back(bytes);
    return true;
  }
  std::optional<Key> NextKey() override {
    if (break_after_keys && keys_taken == *break_after_keys) {
      break_after_keys.reset();
      break_now = true;
    }
    if (break_now) return std::nullopt;
    if (keys.empty()) {
      ADD_FAILURE() << "the console waited for a key nobody typed";
      throw RunEnded{-1};
    }
    Key key = keys.front();
    keys.pop_front();
    ++keys_taken;
    return key;
  }
  void DiscardKeys() override {
    ++discards;
    keys.clear();
  }
  bool TakeBreak() override {
    if (!break_now) return false;
    break_now = false;
    return true;
  }
  [[noreturn]] void End(int status) override { throw RunEnded{status}; }

 private:
  // A terminal's surface that can tell its start attribute, as a PC can.
  class Surface : public AnsiSurface {
   public:
    Surface(TerminalLink& link, ViewSize size, Attribute start)
        : AnsiSurface(link, size, fs::SystemEncoding::Utf8), start_(start) {}
    Attribute StartAttribute() const override { return start_; }

   private:
    Attribute start_;
  };
  Surface surface_;
};

}  // namespace console
