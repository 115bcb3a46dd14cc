// Date-time values and their texts. A value is a double counting days since
// 1899-12-30 (day 0), the fraction being the time of day. Dates are of the
// proleptic Gregorian calendar.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// The calendar parts of a date-time value.
struct DateTimeParts {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};
// Splits a value as DecodeDateTime does.
DateTimeParts SplitDateTime(double value);

// --- texts -------------------------------------------------------------------

// Which parts a text carries.
enum class DateTimeKind { Date, Time, DateTime };

// "YYYY-MM-DD", optionally followed by 'T' or a blank and "HH:MM[:SS[.mmm]]":
// the form of command lines, JSON values and the sandbox's database. Nothing
// for any other text or for a day or time that does not exist.
std::optional<DateTimeParts> ParseIsoDateTime(std::string_view text);
// The texts of text fields and filters: "yyyy-mm-dd", "yyyy/mm/dd",
// "yyyy.mm.dd" (1-4 digits of year, 1-2 of month and day) or "yyyymmdd", each
// with an optional time "hh:nn[:ss[.zzz]]" after a blank or "T", or a time
// alone (on day 0). Blanks around the text are ignored. False when it is none
// of these.
bool ParseDateTimeText(std::string_view text, double& value);

// "YYYY-MM-DD".
std::string FormatDate(const DateTimeParts& p);
// "HH:MM:SS", with ".mmm" when asked for.
std::string FormatTime(const DateTimeParts& p, bool milliseconds = false);
// "YYYY-MM-DD", and `separator` and "HH:MM:SS" unless the time is midnight.
std::string FormatDateTime(const DateTimeParts& p, char separator = ' ');
// "YYYY-MM-DDTHH:MM:SS", and ".mmm" when the milliseconds are not zero.
std::string FormatIsoDateTime(const DateTimeParts& p);

// The data packet's form: "YYYYMMDD", "HH:MM:sssss" (seconds × 1000 +
// milliseconds), or both joined by 'T' (a date-time at midnight is its date).
bool ParsePacketDateTime(std::string_view text, DateTimeKind kind, double& value);
void AppendPacketDateTime(std::string& out, DateTimeKind kind, double value);

}  // namespace kx
