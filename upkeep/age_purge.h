// Purging by age: the date a stored message was written (the date text of
// its header) and the leading run of an area's records, from record 2, that
// are older than the area's MAXDAYS, with the guards that keep a clock set
// wrong from emptying a base.
#ifndef VADIZOD_UPKEEP_AGE_PURGE_H_
#define VADIZOD_UPKEEP_AGE_PURGE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "library/message_header.h"
#include "platform/clock.h"

constexpr int64_t kSecondsPerDay = 24 * 60 * 60;

// A date and time of day on the local clock, to the second.
struct LocalDate {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// Reads a date text (up to its first zero byte, at most kDateTextWidth
// characters) in either form that mail programs write: "DD Mmm YY  HH:MM:SS"
// (the stored-message format's own) and "Www DD Mmm YY HH:MM"; the words may
// be separated by any number of blanks, a day may have one digit, and either
// form may carry the time with or without its seconds. A two-digit year of 80
// to 99 is 1980 to 1999, one of 00 to 79 is 2000 to 2079. False for any other
// text, or a day or time that does not exist ("31 Apr", "24:00").
bool ReadDateText(std::string_view text, LocalDate* date);
// The written date of a stored message from its header: the date text at
// kDateTextOffset. False when the header is too short or the text unreadable.
bool WrittenDate(std::string_view header, LocalDate* date);
// Seconds from 1 January 1970, 00:00:00, on the same local clock, every day
// 24 hours long.
int64_t LocalSeconds(const LocalDate& date);
// The clock's reading as a LocalDate (a time text that cannot be read counts
// as midnight).
LocalDate ClockDate(const platform::LocalTime& now);
// The date of last update that a table header holds (year byte since 1900,
// month, day). A year byte below 80 is taken as 2000 and on, as some writers
// store only the year of the century. False when the bytes name no real day.
bool TableUpdateDate(int year_byte, int month, int day, LocalDate* date);

// Why an area whose MAXDAYS is above 0 was not purged by age.
enum class AgeRefusal {
  kNone,
  kClockBeforeBase,  // the clock's date is earlier than the base's last update
  kNewestAhead,      // the last record is dated more than a day after the start
};

// The purge by age of one area.
struct AgePurge {
  bool asked = false;  // MAXDAYS above 0
  AgeRefusal refusal = AgeRefusal::kNone;
  // The records from record 2 on, one after the other, older than MAXDAYS
  // days: the first record that is not (or whose date cannot be read) ends
  // the run, so a wrong date never takes newer messages with it.
  long older = 0;
  // The age's kill number: records 2 to it go (1 when none does).
  int64_t Kill() const { return 1 + static_cast<int64_t>(older); }
};

// Record n's HEADER text, for n from 2 to the record count.
using HeaderOf = std::function<std::string(long n)>;

// The purge by age of a base of count records for maxdays, at the run's start
// start; base_update is the base's last-update date, nullptr when its header
// names no real day. A record is older when it was written more than maxdays
// times 24 hours before start. Nothing is purged (refusal set) when start's
// date is earlier than base_update or the last record's date lies more than
// 24 hours after start; nothing is asked when maxdays is 0 or below.
AgePurge AgePurgeOf(double maxdays, const LocalDate& start, const LocalDate* base_update,
                    long count, const HeaderOf& header_of);

// MAXDAYS as the texts show it, as it is: a whole number as such, a fraction
// with its decimals, trailing zeros dropped ("30", "1.5"); a text that reads
// as a JSON number too.
std::string DaysText(double days);

// The screen line (row 6) and the log line of an area's purge by age: how
// many records were older than MAXDAYS days, or why there was no purging by
// age. Nothing when it was not asked.
void SayAgePurge(const AgePurge& age, double maxdays, const std::string& ckdesc);

#endif  // VADIZOD_UPKEEP_AGE_PURGE_H_
