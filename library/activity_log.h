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

#endif  // VADIZOD_LIBRARY_ACTIVITY_LOG_H_
