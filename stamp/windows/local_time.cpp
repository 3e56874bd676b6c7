/*
 * Breaks a time into local calendar fields.
 */
#include "stamp/local_time.h"

namespace stamp {

std::tm LocalTime(std::time_t time) {
  // Windows' localtime_s takes the destination first, unlike C11's.
  std::tm local{};
  ::localtime_s(&local, &time);
  return local;
}

}  // namespace stamp
