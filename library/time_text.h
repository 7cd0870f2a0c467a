// Time-of-day texts ("HH:MM:SS") and the arithmetic of the elapsed-time report.
#ifndef VADIZOD_LIBRARY_TIME_TEXT_H_
#define VADIZOD_LIBRARY_TIME_TEXT_H_

#include <string>

double SECS(const std::string& time_text);
std::string TSTRING(double seconds);
std::string ELAPTIME(const std::string& start, const std::string& end);
double MOD(double a, double base);
// Number text with leading zeros in place of leading blanks; width < 0 takes
// the default width of 10.
std::string STRZERO(double n, int width = -1, int decimals = 0);
// Splits SECTIME (whole seconds) into CONVERTMIN and CONVERTSEC.
void CONVERT_TI();

#endif  // VADIZOD_LIBRARY_TIME_TEXT_H_
