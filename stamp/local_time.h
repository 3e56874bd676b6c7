// The local time of a moment, as the platform's time zone gives it.
#pragma once

#include <ctime>

namespace stamp {

std::tm LocalTime(std::time_t time);

}  // namespace stamp
