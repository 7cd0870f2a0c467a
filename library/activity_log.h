// The activity log that every program of the system appends to, one dated line
// per LOGIT call, under the record-10 lock of the node table NETNODE.
#ifndef VADIZOD_LIBRARY_ACTIVITY_LOG_H_
#define VADIZOD_LIBRARY_ACTIVITY_LOG_H_

#include <string>

// Every line of this program is written at this level.
constexpr double kLogLevel = 4;

// Appends one line when level >= LOGLEVEL; always true.
bool LOGIT(double level, const std::string& text);
// Logs the elapsed-time line of the pass ("* " HEAD " Elapsed Time = ...").
bool LOGME();
// The end every pass makes: the started text with STARTTIME, ENDTIME set and
// the finished text with it, HEAD set to head, and the elapsed-time line; then
// the log is flushed to the disk (a failed flush is as silent as a failed
// write).
void LogPassEnd(const std::string& started, const std::string& finished, const std::string& head);

#endif  // VADIZOD_LIBRARY_ACTIVITY_LOG_H_
