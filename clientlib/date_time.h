// Calendar arithmetic of date-time values: a double counting days since
// 1899-12-30 (day 0), the fraction being the time of day. Dates are of the
// proleptic Gregorian calendar.
#pragma once

#include <cstdint>

namespace kx {

// Day number (days since 1899-12-30) of a calendar date, and back.
int64_t DaysFromCivil(int year, int month, int day);
void CivilFromDays(int64_t days, int& year, int& month, int& day);
// Whether year-month-day names a real day of the years 1..9999.
bool ValidDate(int year, int month, int day);

// Joins a day number and the milliseconds of the day into a date-time value.
// Before day 0 the fraction still counts forward from midnight, so it is
// subtracted from the (negative) day number.
double EncodeDateTime(int64_t days, int64_t msec_of_day);
// Splits a date-time value; a value that is not finite or beyond a billion
// days gives day 0, midnight.
void DecodeDateTime(double value, int64_t& days, int64_t& msec_of_day);

// 0 = Sunday ... 6 = Saturday.
int DayOfWeek(int64_t days);

}  // namespace kx
