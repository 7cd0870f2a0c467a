// The run context: the one record of run-wide values that every procedure of
// the program reads or fills, alive for the whole run. Each value has one
// setter (named beside it); the run-mode flags belong to the dispatch loop and
// the pass that clears its own flag.
#ifndef VADIZOD_LIBRARY_RUN_CONTEXT_H_
#define VADIZOD_LIBRARY_RUN_CONTEXT_H_

#include <array>
#include <cstdint>
#include <map>
#include <string>

struct RunContext {
  // Run-mode word and flags (start-up; each pass clears its own flag).
  std::string LOADS;
  bool KILLFIDO = false;  // D
  bool LOAD = false;      // L
  bool RENUM = false;     // R
  bool MAINT = false;     // M

  // The area cursor and the current area (GETPATH).
  long THISAREA = 0;
  std::string CKPATH;
  std::string CKDESC;
  double MAX = 0;
  double MAXDAYS = 0;  // 0 when the area table has no numeric field MAXDAYS
  bool SEENBY = false;

  // Activity log (start-up).
  std::string LOGPATH;
  double LOGLEVEL = 0;
  std::string CRLF = "\r\n";
  long NODENUM = 0;
  bool LOCAL = true;  // always at the local console

  // Pass timing and the elapsed-time report.
  std::string STARTTIME;
  std::string ENDTIME;
  std::string HEAD;
  double SECTIME = 0;
  std::string CONVERTMIN;
  std::string CONVERTSEC;

  // L pass.
  long NUMMSGS = 0;

  // Each message base's date of last update (year byte, month, day) as the
  // run first opened it, before its own writes (USE_BASE), by the base's
  // name: the purge by age's clock guard looks at that date.
  std::map<std::string, std::array<int, 3>> BASE_DATES;

  // R pass, per area.
  std::string CKLAST;
  int64_t MSG_CNT = 0;
  int64_t KILLNO = 0;
  bool PACKEM = false;
};

// The run context of this run.
RunContext& Context();
// Back to the values of a fresh start (tests).
void ResetRunContext();

#endif  // VADIZOD_LIBRARY_RUN_CONTEXT_H_
