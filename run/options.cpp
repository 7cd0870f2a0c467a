// The option table and the reading of the command line: options first, then
// the run-mode word; a word that looks like an option and is none is refused
// before anything is opened.
#include "run/options.h"

#include <cstdio>
#include <string>

#include "platform/ascii_case.h"
#include "platform/program.h"
#include "run/run_modes.h"

namespace {

// The result of an option that lets the run go on (one that changes how the
// run works); every other result is the status the program ends with.
constexpr int kGoOn = -1;

constexpr int kMostWords = 3;

struct Option {
  const char* words[kMostWords];  // the long word first; unused places are nullptr
  const char* value;              // the name of the value it takes ("AREA"), nullptr for none
  const char* what;               // its line in the usage
  // Does the option's work: the status to end with, or kGoOn after noting in
  // *line how the run is to work.
  int (*act)(const std::string& value, CommandLine* line);
};

int ShowUsage(const std::string& value, CommandLine* line);
int ShowVersion(const std::string& value, CommandLine* line);
int TakeCheck(const std::string& value, CommandLine* line);
int TakeJson(const std::string& value, CommandLine* line);
int TakeRepair(const std::string& value, CommandLine* line);
int TakeDryRun(const std::string& value, CommandLine* line);

// The options, in the order the usage lists them.
constexpr Option kOptions[] = {
    {{"--help", "-h", "/?"}, nullptr, "this text", ShowUsage},
    {{"--version"}, nullptr, "the program's version", ShowVersion},
    {{"--check"}, nullptr, "check the tables and files of the system; changes nothing", TakeCheck},
    {{"--dry-run", "-n"},
     nullptr,
     "say what the jobs of the word would do; changes nothing",
     TakeDryRun},
    {{"--json"}, nullptr, "JSON lines: of --check, --dry-run, or the jobs' run", TakeJson},
    {{"--repair"}, "AREA", "repair the damaged base of one area (its number or path)", TakeRepair},
};

constexpr const char* kUsageHead =
    "Usage: vadizod [word]\n"
    "The letters of the word choose the jobs, run in the order D, L, R, M:\n"
    "  D  erase the stored messages (*.MSG) of every area, WITHOUT loading them\n"
    "  L  load the stored messages into the message bases (the job without a word)\n"
    "  R  trim each base to its maximum, compact it, renumber the last-read pointers\n"
    "  M  accepted, does nothing\n"
    "The nightly job is LR. A word with D loads nothing: try --dry-run WORD first.\n"
    "The word is these letters only, any case, after at most one / or - (-L, -lr).\n"
    "Options:\n";
constexpr const char* kUsageTail =
    "Runs in a directory holding vorncfg.dbf, MSGDEF.dbf and NETNODE.dbf.\n"
    "Drive letters of area paths map to the root, or to VADIZOD_DRIVE_<letter>.\n";
// The column where an option's line in the usage begins its text.
constexpr size_t kOptionTextColumn = 18;

std::string Usage() {
  std::string text = kUsageHead;
  for (const Option& option : kOptions) {
    std::string line = "  ";
    for (const char* word : option.words) {
      if (word == nullptr) break;
      if (line.size() > 2) line += ", ";
      line += word;
    }
    if (option.value != nullptr) line += std::string(" ") + option.value;
    line += std::string(line.size() < kOptionTextColumn ? kOptionTextColumn - line.size() : 1, ' ');
    text += line + option.what + "\n";
  }
  return text + kUsageTail;
}

int ShowUsage(const std::string&, CommandLine*) {
  std::fputs(Usage().c_str(), stdout);
  return platform::kExitNormal;
}

int ShowVersion(const std::string&, CommandLine*) {
  std::printf("vadizod %s\n", VADIZOD_VERSION);
  return platform::kExitNormal;
}

int TakeCheck(const std::string&, CommandLine* line) {
  line->check = true;
  return kGoOn;
}

int TakeJson(const std::string&, CommandLine* line) {
  line->json = true;
  return kGoOn;
}

int TakeRepair(const std::string& value, CommandLine* line) {
  line->repair = true;
  line->repair_area = value;
  return kGoOn;
}

int TakeDryRun(const std::string&, CommandLine* line) {
  line->dry_run = true;
  return kGoOn;
}

const Option* FindOption(const std::string& word) {
  for (const Option& option : kOptions) {
    for (const char* w : option.words) {
      if (w != nullptr && word == w) return &option;
    }
  }
  return nullptr;
}

CommandLine Refused(const std::string& word, const std::string& why) {
  std::fprintf(stderr, "vadizod: %s: %s\n", why.c_str(), word.c_str());
  std::fputs(Usage().c_str(), stderr);
  CommandLine line;
  line.ends = true;
  line.status = platform::kExitNoRun;
  return line;
}

// The options taken together: the check and the repair run no job, nor
// preview one, and only the check and the preview write JSON.
CommandLine Combined(CommandLine line) {
  if (line.check && line.have_word) return Refused(line.word, "--check runs no job");
  if (line.repair && line.have_word) return Refused(line.word, "--repair runs no job");
  if (line.repair && line.check) return Refused("--repair", "not with --check");
  if (line.repair && line.dry_run) return Refused("--repair", "not with --dry-run");
  if (line.check && line.dry_run) return Refused("--dry-run", "not with --check");
  if (line.json && line.repair) return Refused("--json", "not with --repair");
  return line;
}

}  // namespace

std::string UsageText() { return Usage(); }

CommandLine ReadCommandLine(int argc, char** argv) {
  CommandLine line;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    const Option* option = FindOption(word);
    if (option == nullptr) {
      if (word[0] == '-' && !IsRunModeWord(word)) return Refused(word, "unknown option");
      // One word chooses the jobs: a second would be dropped without a word.
      if (line.have_word) return Refused(word, "one run-mode word only");
      line.have_word = true;
      line.word = word;
      continue;
    }
    std::string value;
    if (option->value != nullptr) {
      if (i + 1 >= argc) return Refused(word, std::string("missing ") + option->value);
      value = argv[++i];
    }
    const int status = option->act(value, &line);
    if (status != kGoOn) {
      line.ends = true;
      line.status = status;
      return line;
    }
  }
  return Combined(line);
}
