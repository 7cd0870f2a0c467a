// The program's options: one table, a row per option with its words, the
// value it takes, its line in the usage and what it does. The options are
// read before anything else: before the configuration table is looked for,
// and before the run-mode letters, so "--help", which holds an L, never
// starts a load.
#ifndef VADIZOD_RUN_OPTIONS_H_
#define VADIZOD_RUN_OPTIONS_H_

#include <string>

// What the command line asks for once its options are read.
struct CommandLine {
  bool have_word = false;  // a run-mode word was given
  std::string word;        // the run-mode word (LOADS)
  bool ends = false;       // the program ends now with status, and runs nothing
  int status = 0;
  bool check = false;    // --check: the check runs instead of the jobs
  bool dry_run = false;  // --dry-run: the chosen jobs are previewed, nothing is changed
  bool json = false;     // --json: the check's findings, the preview or the run as JSON lines
  bool repair = false;   // --repair AREA: that area's base repaired instead of the jobs
  std::string repair_area;
};

// The usage text, as --help writes it.
std::string UsageText();

// Reads every argument: each option, wherever it stands, does its work (help
// and version write their text and end the program with status 0); the one
// argument that is no option is the run-mode word (run/run_modes.h says
// which words choose jobs). A word that begins with "-" and is neither an
// option nor a run-mode word ("-L", "-lr") is refused: the usage on the
// standard error stream and status 2, with nothing opened. So is a second
// word beside the run-mode word ("vadizod L R"), a run-mode word with
// --check or --repair, which run no job ("vadizod DLR --check"), --check or
// --repair with --dry-run, --check with --repair, and --json with --repair.
// --json with the jobs' word (or none) is the night's own report
// (run/night_report.h).
CommandLine ReadCommandLine(int argc, char** argv);

#endif  // VADIZOD_RUN_OPTIONS_H_
