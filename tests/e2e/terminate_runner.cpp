// The console started as the program starts it, then an exception nobody
// catches once a key is typed, as a failed allocation would throw: the
// process ends through std::terminate.
#include <new>

#include "console/console.h"

int main() {
  console::Start();
  console::SetTextColour(3);
  console::WriteText("Press a key: ");
  console::WaitKey();
  throw std::bad_alloc();
}
