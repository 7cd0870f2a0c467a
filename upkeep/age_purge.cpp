// Purging by age: reading the written date of a stored message, the run of
// old records from record 2, and the texts that report it.
#include "upkeep/age_purge.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "library/activity_log.h"
#include "library/number_text.h"
#include "library/string_helpers.h"
#include "platform/ascii_case.h"
#include "platform/screen.h"

namespace {

constexpr int kAgeRow = 6;  // between "Updating User's ..." and the users' lines
// The place in the table gives the month: MonthOf returns the index plus 1. Case is ignored when
// comparing, so "Jan" matches "JAN".
constexpr const char* kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                   "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
constexpr const char* kWeekdays[] = {"MON", "TUE", "WED", "THU", "FRI", "SAT", "SUN"};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool SameWord(std::string_view word, const char* name) {
  return platform::SameIgnoringAsciiCase(word, name);
}

// A number of min_digits to max_digits digits and nothing else; -1 when it is not.
int DigitsValue(std::string_view word, size_t min_digits, size_t max_digits) {
  // The upper limit also keeps the value from overflowing, and a lower limit of at least 1 refuses
  // an empty word. With limits 1 and 2, "07" gives 7, while "+7" and "123" give -1.
  if (word.size() < min_digits || word.size() > max_digits) return -1;
  int value = 0;
  for (char c : word) {
    if (!IsDigit(c)) return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

int MonthOf(std::string_view word) {
  for (int m = 0; m < 12; ++m) {
    if (SameWord(word, kMonths[m])) return m + 1;
  }
  // 0 is no month, so RealDay refuses a date whose month word is unknown.
  return 0;
}

bool IsWeekday(std::string_view word) {
  for (const char* name : kWeekdays) {
    if (SameWord(word, name)) return true;
  }
  return false;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be 1 to 12, as it indexes the table; RealDay tests it before calling here.
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool RealDay(int year, int month, int day) {
  return month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month);
}

// "HH:MM" or "HH:MM:SS", the hour of one or two digits.
bool ReadTimeOfDay(std::string_view word, LocalDate* date) {
  std::vector<std::string_view> parts;
  size_t at = 0;
  while (true) {
    size_t colon = word.find(':', at);
    // After the last colon the count is npos, which takes the rest of the word. "12:30:" therefore
    // gives three parts, the last one empty, and is refused below rather than read as "12:30".
    parts.push_back(word.substr(at, colon == std::string_view::npos ? colon : colon - at));
    if (colon == std::string_view::npos) break;
    at = colon + 1;
  }
  if (parts.size() != 2 && parts.size() != 3) return false;
  const int hour = DigitsValue(parts[0], 1, 2);
  const int minute = DigitsValue(parts[1], 2, 2);
  const int second = parts.size() == 3 ? DigitsValue(parts[2], 2, 2) : 0;
  // Everything is checked before *date is touched, so a failed read leaves the caller's date as it
  // was.
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
    return false;
  }
  date->hour = hour;
  date->minute = minute;
  date->second = second;
  return true;
}

// Days from 1 January 1970 to the given day of the proleptic Gregorian
// calendar.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  // Years are counted from March, which puts the leap day at the end of the year: January and
  // February belong to the year before.
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  // March is month 0 here, and (153 * m + 2) / 5 gives the days before month m: 0, 31, 61, 92 and
  // so on.
  const int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // An era is 400 years, 146097 days; 719468 moves day 0 to 1 January 1970. That day has year
  // 1969, era 4, year of era 369 and day of year 306, so day of era 135080, and 584388 + 135080 -
  // 719468 = 0.
  return era * 146097 + day_of_era - 719468;
}

int64_t DayNumber(const LocalDate& date) { return DaysFromCivil(date.year, date.month, date.day); }

}  // namespace

std::string DaysText(double days) {
  if (days == std::floor(days)) return NumberPlain(days);
  std::string text = TrimStart(NumberText(days, 30, 6));
  while (!text.empty() && text.back() == '0') text.pop_back();
  // The point goes only after the zeros behind it: 2.5 written as "2.500000" ends as "2.5", and a
  // fraction too small for six decimals leaves no bare point.
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

bool ReadDateText(std::string_view text, LocalDate* date) {
  text = text.substr(0, std::min(text.size(), kDateTextWidth));
  text = text.substr(0, text.find('\0'));
  std::vector<std::string_view> words;
  size_t at = 0;
  while (at < text.size()) {
    if (text[at] == ' ') {
      ++at;
      continue;
    }
    size_t end = text.find(' ', at);
    if (end == std::string_view::npos) end = text.size();
    words.push_back(text.substr(at, end - at));
    at = end;
  }
  // A leading weekday is optional and is dropped without being checked against the date, leaving
  // day, month, year and time. Repeated blanks make no empty words.
  if (words.size() == 5 && IsWeekday(words[0])) words.erase(words.begin());
  if (words.size() != 4) return false;

  LocalDate read;
  read.day = DigitsValue(words[0], 1, 2);
  read.month = MonthOf(words[1]);
  const int year = DigitsValue(words[2], 2, 2);
  // Must come before the century is added: -1 would otherwise turn into the believable year 1999.
  // A bad day or month needs no such test, as RealDay refuses it.
  if (year < 0) return false;
  // 80 to 99 mean 1980 to 1999, and 00 to 79 mean 2000 to 2079.
  read.year = year >= 80 ? 1900 + year : 2000 + year;
  if (!RealDay(read.year, read.month, read.day) || !ReadTimeOfDay(words[3], &read)) return false;
  *date = read;
  return true;
}

bool WrittenDate(std::string_view header, LocalDate* date) {
  // A header that ends before the date field has no date; one that ends inside it is read as far
  // as it goes.
  if (header.size() <= kDateTextOffset) return false;
  return ReadDateText(header.substr(kDateTextOffset, kDateTextWidth), date);
}

int64_t LocalSeconds(const LocalDate& date) {
  // No time zone enters: the result is only good for comparing with other local dates put through
  // this same function.
  return DayNumber(date) * kSecondsPerDay + date.hour * 3600 + date.minute * 60 + date.second;
}

LocalDate ClockDate(const platform::LocalTime& now) {
  LocalDate date;
  date.year = now.year;
  date.month = now.month;
  date.day = now.day;
  // An unreadable clock time counts as midnight, the earliest moment of the day, so messages look
  // younger and fewer are purged.
  if (!ReadTimeOfDay(now.time_text, &date)) date.hour = date.minute = date.second = 0;
  return date;
}

bool TableUpdateDate(int year_byte, int month, int day, LocalDate* date) {
  // The byte may hold the year within its century or the years since 1900: 24 and 124 both give
  // 2024, and 95 gives 1995.
  const int year = year_byte < 80 ? 2000 + year_byte : 1900 + year_byte;
  if (!RealDay(year, month, day)) return false;
  *date = LocalDate();
  date->year = year;
  date->month = month;
  date->day = day;
  return true;
}

AgePurge AgePurgeOf(double maxdays, const LocalDate& start, const LocalDate* base_update,
                    long count, const HeaderOf& header_of) {
  AgePurge age;
  // Written as a negation so that a NaN is turned away along with zero and negative values. asked
  // stays false, and SayAgePurge then reports nothing.
  if (!(maxdays > 0)) return age;
  age.asked = true;
  // A clock set back (a flat battery, a wrong date typed in) would make the
  // newest messages look old, or every message new: either way the clock is
  // not trusted in this area.
  if (base_update != nullptr && DayNumber(start) < DayNumber(*base_update)) {
    age.refusal = AgeRefusal::kClockBeforeBase;
    return age;
  }
  const int64_t now = LocalSeconds(start);
  LocalDate newest;
  // An empty base has no record to ask for, and a newest message with an unreadable date does not
  // refuse the purge. Exactly one day ahead is still accepted.
  if (count >= 1 && WrittenDate(header_of(count), &newest) &&
      LocalSeconds(newest) - now > kSecondsPerDay) {
    age.refusal = AgeRefusal::kNewestAhead;
    return age;
  }
  const double limit = maxdays * static_cast<double>(kSecondsPerDay);
  // Record 1 is never counted. The run ends at the first record that is not old, so an old one
  // behind a newer one stays: old, new, old from record 2 gives 1. The records counted are always
  // 2 to older + 1.
  for (long n = 2; n <= count; ++n) {
    LocalDate written;
    if (!WrittenDate(header_of(n), &written)) break;  // unreadable counts as new
    // A message exactly at the limit is kept: with maxdays 30 the limit is 2592000 seconds, and
    // only from 2592001 on is it older. Fractions of a day work too.
    if (static_cast<double>(now - LocalSeconds(written)) <= limit) break;
    ++age.older;
  }
  return age;
}

void SayAgePurge(const AgePurge& age, double maxdays, const std::string& ckdesc) {
  if (!age.asked) return;
  std::string why;
  switch (age.refusal) {
    case AgeRefusal::kClockBeforeBase:
      why = "the clock is earlier than the base's last update";
      break;
    case AgeRefusal::kNewestAhead:
      why = "its newest message is dated more than a day ahead";
      break;
    case AgeRefusal::kNone:
      break;
  }
  // An empty reason means no refusal; the count is then reported even when it is 0.
  if (!why.empty()) {
    platform::ScreenSay(kAgeRow, 1, "No purge by age: " + why);
    LOGIT(kLogLevel, "* RENUM No purge by age in " + ckdesc + ": " + why);
    return;
  }
  const std::string older = NumberPlain(static_cast<double>(age.older));
  const std::string days = DaysText(maxdays);
  platform::ScreenSay(kAgeRow, 1, "Older than " + days + " days: " + older);
  LOGIT(kLogLevel, "* RENUM " + older + " msgs. older than " + days + " days in " + ckdesc);
}
