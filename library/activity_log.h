// The activity log that every program of the system appends to, one dated line
// per LOGIT call, under the record-10 lock of the node table NETNODE.
#ifndef VADIZOD_LIBRARY_ACTIVITY_LOG_H_
#define VADIZOD_LIBRARY_ACTIVITY_LOG_H_

#include <cstdint>
#include <string>

// Every line of this program is written at this level.
constexpr double kLogLevel = 4;

// Appends one line when level >= LOGLEVEL; always true.
bool LOGIT(double level, const std::string& text);
// As LOGIT, for the last line of a run that a stop ends: the node table and
// its record 10 are waited for at most wait_millis, since a stop must end
// soon whoever holds the log, and the line is given up (false) when they
// cannot be had in that time, when no node table is there, or when another
// stop arrives meanwhile; true when the line was written or needed no lock
// (below the threshold, or no log named yet). No wait line is written. The
// log is flushed to the disk after the line.
bool LogLastLine(double level, const std::string& text, int64_t wait_millis);
// Logs the elapsed-time line of the pass ("* " HEAD " Elapsed Time = ...").
bool LOGME();
// The end every pass makes: the started text with STARTTIME, ENDTIME set and
// the finished text with it, HEAD set to head, and the elapsed-time line; then
// the log is flushed to the disk (a failed flush is as silent as a failed
// write).
void LogPassEnd(const std::string& started, const std::string& finished, const std::string& head);

#endif  // VADIZOD_LIBRARY_ACTIVITY_LOG_H_
