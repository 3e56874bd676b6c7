/*
 * Breaks a time into local calendar fields without localtime's shared buffer.
 */
#include "stamp/local_time.h"

namespace stamp {

std::tm LocalTime(std::time_t time) {
  std::tm local{};
  ::localtime_r(&time, &local);
  return local;
}

}  // namespace stamp
