// The night's own report (vadizod --json WORD): what the run did in each
// area, in the preview's JSON form (run/preview_report.h), one line per area
// in the order of the area table and a summary, on the standard output at the
// run's end, where the screen writes nothing meanwhile. A script or a monitor
// reads one line per area, and the preview of the same word beside it says
// what the run was to do.
#ifndef VADIZOD_RUN_NIGHT_REPORT_H_
#define VADIZOD_RUN_NIGHT_REPORT_H_

#include <map>
#include <set>
#include <string>

#include "run/preview_report.h"

class NightReport {
 public:
  // Listens to the passes from now on, for the jobs chosen.
  NightReport(bool del, bool load, bool trim);
  ~NightReport();  // stops listening
  NightReport(const NightReport&) = delete;
  NightReport& operator=(const NightReport&) = delete;

  // The lines, the summary with the run's exit status last.
  void Write(const std::string& word, int status) const;

 private:
  AreaPreview& Current();

  bool del_, load_, trim_;
  std::map<long, AreaPreview> areas_;  // by record number in MSGDEF
  std::set<long> opened_;              // the areas whose base the run has opened
};

#endif  // VADIZOD_RUN_NIGHT_REPORT_H_
