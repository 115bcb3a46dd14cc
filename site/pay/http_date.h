// HTTP dates ("Sun, 06 Nov 1994 08:49:37 GMT", its dashed cookie form and the
// asctime form) as date-time values (days since 1899-12-30) in China standard
// time, UTC + 8 hours, the clock the platform's servers and sites keep.
#pragma once

#include <string_view>

namespace kx::pay {

// 0 for an empty text or one that does not read as a date; 9999-12-31
// 23:59:59 when the date lies beyond the years a date-time holds.
double HttpDateToLocal(std::string_view text);

// The current moment on the same clock.
double NowChinaTime();

}  // namespace kx::pay
