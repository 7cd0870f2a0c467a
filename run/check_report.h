// The findings of the check and their two forms on the standard output: one
// line of text each and a summary line, or (--json) one JSON object per line
// for each finding and one for the summary, as tables/FORMAT.md describes.
#ifndef VADIZOD_RUN_CHECK_REPORT_H_
#define VADIZOD_RUN_CHECK_REPORT_H_

#include <string>

// One thing the check found.
struct Finding {
  long area = 0;     // the area's record number in MSGDEF; 0 for the system's own files
  std::string path;  // the area's path as the passes take it (CKPATH); empty for none
  std::string file;  // the file's name as the program names it (C:\AREA1\MESSAGES.DBF)
  std::string what;  // its kind, in one word
  long record = 0;   // the record of the file it concerns; 0 for none
  std::string text;  // what was found and what the program does with it
};

class CheckReport {
 public:
  explicit CheckReport(bool json) : json_(json) {}
  // Writes the finding at once.
  void Add(const Finding& finding);
  // Writes the summary: the areas looked at, the findings, and the exit
  // status the check ends with, which it returns (4 when anything was
  // found, else 0).
  int Summary(long areas);
  long findings() const { return findings_; }

 private:
  bool json_;
  long findings_ = 0;
};

// The text as a JSON string, quotes included: the system's bytes taken one
// character each (a byte above 7Fh as the character of that number, as
// Latin-1 reads it), everything outside printable ASCII escaped, so that the
// line is plain ASCII.
std::string JsonString(const std::string& text);

#endif  // VADIZOD_RUN_CHECK_REPORT_H_
