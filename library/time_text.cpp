// Time texts and the elapsed-time arithmetic of the pass reports.
#include "library/time_text.h"

#include <cmath>

#include "library/number_text.h"
#include "library/run_context.h"
#include "library/string_helpers.h"

// Turns "HH:MM:SS" texts into seconds and back, and splits a pass's seconds into minutes and
// seconds for the report. ELAPTIME goes through SECS and TSTRING, which wraps at 24 hours.
// CONVERT_TI works on the shared run context instead of arguments.
double SECS(const std::string& t) {
  auto from = [&t](size_t pos) { return pos < t.size() ? LeadingNumber(t.substr(pos)) : 0.0; };
  return from(0) * 3600 + from(3) * 60 + from(6);
}

double MOD(double a, double base) {
  if (base == 0) return a;
  double r = std::fmod(a, base);
  // fmod takes the sign of a; adding the base moves the result to the base's side: MOD(-1, 60)
  // goes from -1 to 59.
  if (r != 0 && ((r < 0) != (base < 0))) r += base;
  return r;
}

std::string STRZERO(double n, int width, int decimals) {
  std::string text = NumberText(n, width < 0 ? 10 : width, decimals);
  size_t blanks = 0;
  while (blanks < text.size() && text[blanks] == ' ') ++blanks;
  std::string rest = text.substr(blanks);
  // The minus sign has to stand before the zeros: "  -5" becomes "-005".
  if (!rest.empty() && rest[0] == '-') return "-" + std::string(blanks, '0') + rest.substr(1);
  return std::string(blanks, '0') + rest;
}

std::string TSTRING(double n) {
  return STRZERO(std::trunc(MOD(n / 3600, 24)), 2) + ":" + STRZERO(std::trunc(MOD(n / 60, 60)), 2) +
         ":" + STRZERO(std::trunc(MOD(n, 60)), 2);
}

std::string ELAPTIME(const std::string& start, const std::string& end) {
  // An end text that sorts before the start counts as the next day; equal texts give zero, not 24
  // hours.
  double addend = end < start ? 86400 : 0;
  return TSTRING(addend + SECS(end) - SECS(start));
}

void CONVERT_TI() {
  RunContext& run = Context();
  // SECTIME itself now holds minutes, so it must be set afresh before another call.
  run.SECTIME = run.SECTIME / 60;
  // Six characters with two decimals; 1,000 minutes or more take the digits
  // they need rather than turning into asterisks.
  std::string text = TrimStart(NumberText(run.SECTIME, 6, 2));
  if (text[0] == '*') text = TrimStart(NumberText(run.SECTIME, 20, 2));
  size_t point = text.find('.');
  run.CONVERTMIN = text.substr(0, point);
  double hundredths = LeadingNumber(text.substr(point + 1, 2));
  // Rounds down: 125 seconds are 2.08 minutes, and 8 * 60 / 100 = 4.8 gives "4".
  run.CONVERTSEC = NumberPlain(std::floor(hundredths * 60 / 100));
}
