// The whole program under power losses: for each case (the letters of a run
// on a small system) and each mode of loss, the power goes at every flush,
// erase and rename of the run in turn (and at sampled writes), with a fixed
// seed for each state; a clean run of the same letters follows. Afterwards
// every stored message is in its base exactly once or still a file (none
// lost, none twice; after the clean run every one that the letters load is in
// its base), every record of a base is a stored message or an old record (no
// garbage), every base reads whole through the engine, python3-dbf and
// dbfread, and the last-read pointers name the messages they named before. A
// control run with every flush turned into nothing must lose messages.
//
// The modes: every unflushed write lost, and torn at sector boundaries (the
// runs of CI); strict POSIX (any subset of the unflushed 512-byte sectors,
// the unflushed name operations in any subset and order) and ext4's ordered
// mode (any subset of the unflushed 4 KB pages, the name operations as a
// prefix in their order), with two more that split strict POSIX into its
// data part and its names part for a longer sweep.
//
// Adding a case: a line of kCases (the letters, and the system the build
// script makes: a variant is a branch of kBuildScript on VARIANT). The new
// modes run in CI as the instantiation NewModes below.
//
// VADIZOD_CRASH_SEEDS (states per point and mode, default 1 for the first two
// modes and 2 for the others), VADIZOD_CRASH_EVERY_WRITE (every write point,
// not a sample) and VADIZOD_CRASH_MODES (the modes of the new cases, by
// their short names, comma-separated; default "strict,ext4") make the longer
// runs of scripts/crash_runs.sh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "library/run_context.h"
#include "platform/child_process.h"
#include "platform/doubles/power_loss_files.h"
#include "platform/files.h"
#include "platform/program.h"
#include "run/run_test_support.h"
#include "run/startup.h"
#include "tables/engine_test_support.h"
#include "tables/table_engine.h"
#include "transfer/stored_message.h"
#include "upkeep/update_user.h"

namespace {

namespace fs = std::filesystem;
using platform::FaultKind;
using platform::NameLoss;
using platform::PowerLoss;
using run::testing::ReadBase;
using run::testing::Record;
using run::testing::RunProgramInChild;
using run::testing::Subject;
using tables::testing::ReadBytes;

constexpr int kRunTimeoutMs = 10000;
constexpr long kArea1Max = 5;
constexpr int kWriteSamples = 12;
constexpr int kShownFailures = 8;
// The files beside a base that say a change of it awaits its settling by the
// next run: its records are checked only after the clean run.
constexpr const char* kSettlingMarks[] = {"VZTRIM.DBF", "VZTRIM.DBT", "VZTRIM.QDX", "VZTRIM.LRD"};

// VARIANT "": area 1: ten old records, a maximum of 5 (the R pass trims it),
// user and area last-read files on old records, eight stored messages.
// Area 2: two old records, six stored messages, one the high-water-mark
// message. Area 3: no base (made from the template), six stored messages.
// VARIANT "new bases": the same stored messages, no area with a base.
constexpr const char* kBuildScript = R"PY(
sy = sysbuild.make_system(ROOT, areas=[dict(name='AREA1', max=5, base=False),
                                       dict(name='AREA2', max=50, base=False),
                                       dict(name='AREA3', max=50, base=False)])
def old(area, i):
    return (sysbuild.message_header(subject='OLD%d-%02d' % (area, i)),
            (b'Old body %d of area %d.\r' % (i, area)) * (1 + 40 * (i == 3)))
if VARIANT == '':
    sysbuild.make_base(sy.area_dir(1), [old(1, i) for i in range(1, 11)])
    sysbuild.make_base(sy.area_dir(2), [old(2, i) for i in range(1, 3)])
    open(os.path.join(sy.area_dir(1), 'lastread.qdx'), 'wb').write(
        b'John Smith   10\r\nMary Jones    5\r\nSysop    9\r\n\x1a')
    open(os.path.join(sy.area_dir(1), 'lastread'), 'wb').write(struct.pack('<hh', 10, 8))
for area, count in ((1, 8), (2, 6), (3, 6)):
    for n in range(1, count + 1):
        body = b'Message %d of area %d.\r' % (n, area) * (1 + 25 * (n % 3))
        number = 10 + n
        if area == 2 and n == 4:
            body = b'This message is used to store the high water mark.\r'
            number = 1  # the tosser's high-water-mark message is 1.MSG
        sy.write_msg(area, number, sysbuild.stored_message(subject='NEW%d-%d' % (area, n),
                                                           body=body))
)PY";

// Every base of every state directory under STATES read by python3-dbf and
// by dbfread: the same records, as many as the count.
constexpr const char* kPythonCheck = R"PY(
import glob
bad = []
bases = sorted(glob.glob(os.path.join(STATES, '*', '*', 'MESSAGES.DBF')))
for base in bases:
    try:
        a = [(r['HEADER'], r['BODY'], r['_deleted']) for r in sysbuild.read_table(base)]
        b = [(r['HEADER'], r['BODY'], r['_deleted']) for r in sysbuild.read_table_dbf(base)]
        data = open(base, 'rb').read()
        count = int.from_bytes(data[4:8], 'little')
        if a != b or len(a) != count:
            bad.append(base)
    except Exception as e:
        import traceback
        bad.append('%s: %s' % (base, traceback.format_exc()[-600:]))
print('%d bases, %d unreadable' % (len(bases), len(bad)))
for b in bad[:5]:
    print(b)
)PY";

// A mode of power loss: what becomes of unflushed data and unflushed names.
struct LossMode {
  const char* name;   // short, for test names and VADIZOD_CRASH_MODES
  const char* title;  // for the report
  PowerLoss data;
  NameLoss names;
  int seeds;  // states per point, unless VADIZOD_CRASH_SEEDS says
};
constexpr LossMode kModes[] = {
    {"lost", "unflushed writes lost", PowerLoss::kUnflushedLost, NameLoss::kAllLand, 1},
    {"torn", "torn at sectors", PowerLoss::kUnflushedTorn, NameLoss::kAllLand, 1},
    {"strict", "strict POSIX", PowerLoss::kSectors, NameLoss::kAnySubsetAnyOrder, 2},
    {"ext4", "ext4 ordered", PowerLoss::kPages, NameLoss::kPrefixInOrder, 2},
    {"sectors", "any sectors, names kept", PowerLoss::kSectors, NameLoss::kAllLand, 2},
    {"names", "names in any order, writes lost", PowerLoss::kUnflushedLost,
     NameLoss::kAnySubsetAnyOrder, 2},
};

const LossMode& Mode(const std::string& name) {
  for (const LossMode& mode : kModes) {
    if (name == mode.name) return mode;
  }
  ADD_FAILURE() << "no mode of power loss called " << name;
  return kModes[0];
}

// A run of the crash runs: its letters on a system the build script makes.
struct CrashCase {
  const char* name;
  const char* letters;
  const char* variant;
};
constexpr CrashCase kCases[] = {
    {"L", "L", ""},
    {"R", "R", ""},
    {"DLR", "DLR", ""},
    {"LNewBases", "L", "new bases"},
};

// What a failing test shows of its parameter.
void PrintTo(const CrashCase& c, std::ostream* out) {
  *out << c.letters << (*c.variant != '\0' ? std::string(", ") + c.variant : "");
}
void PrintTo(const LossMode& mode, std::ostream* out) { *out << mode.title; }

struct Message {
  std::string file;
  MessageRecord record;
};

struct Area {
  std::string dir;
  std::vector<Record> old_records;
  std::vector<std::string> old_subjects;
  std::vector<Message> messages;
};

// A system as the build script made it, copied afresh for every run.
struct System {
  tables::testing::TempDir dir;
  std::vector<Area> areas;
};

// What the states of one case and mode broke.
struct Figures {
  int losses = 0;
  std::map<FaultKind, int> by_kind;
  int lost = 0;
  int twice = 0;
  int garbage = 0;         // records that are neither a stored message nor an old record
  int wrong_pointers = 0;  // last-read pointers that no longer name their message
  int failed_runs = 0;     // runs that ended with another status than 0 (or the power loss)
  int failed_states = 0;   // states with any problem, the counts above included
  int settled = 0;         // torn tails settled by the clean run
  int unreadable = 0;      // bases the engine alone finds damaged after a power loss
};

// The counts of one check of a state.
struct Tally {
  int lost = 0, twice = 0, garbage = 0, wrong_pointers = 0;
};

class CrashRunsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::ChildProcessesAvailable()) {
      GTEST_SKIP() << "each run is a forked child of the test, and this host cannot fork";
    }
    shared_ = platform::SharedCounters();
  }
  static void TearDownTestSuite() { systems_.clear(); }

  // The system of the variant, built on first use.
  void Use(const std::string& variant) {
    std::unique_ptr<System>& system = systems_[variant];
    if (!system) system = BuildSystem(variant);
    system_ = system.get();
  }
  static std::unique_ptr<System> BuildSystem(const std::string& variant) {
    auto system = std::make_unique<System>();
    const fs::path root = system->dir / "sys";
    run::testing::RunScript(system->dir, {{"ROOT", root.string()}, {"VARIANT", variant}},
                            kBuildScript);
    for (const char* dir : {"AREA1", "AREA2", "AREA3"}) {
      Area area;
      area.dir = dir;
      std::string error;
      const std::string base = (root / dir / "MESSAGES.DBF").string();
      if (fs::exists(base)) {
        EXPECT_TRUE(ReadBase(base, &area.old_records, &error)) << error;
      }
      for (const Record& r : area.old_records) area.old_subjects.push_back(Subject(r.header));
      std::vector<fs::path> files;
      for (const auto& e : fs::directory_iterator(root / dir)) {
        if (e.path().extension() == ".MSG") files.push_back(e.path());
      }
      std::sort(files.begin(), files.end());
      for (const fs::path& p : files) {
        Message m{p.filename().string(),
                  TransformStoredMessage(ReadBytes(p.string()), false,
                                         StoredMessageNumber(p.filename().string()))};
        m.record.header.resize(kHeaderLength, ' ');
        area.messages.push_back(m);
      }
      system->areas.push_back(area);
    }
    return system;
  }

  const std::vector<Area>& areas() const { return system_->areas; }
  std::string Root() const { return run_dir_ / "sys"; }
  std::string Kept() const { return run_dir_ / ".kept"; }
  std::string AreaDir(const Area& a) const { return Root() + "/" + a.dir; }
  void Fresh() {
    fs::remove_all(Root());
    fs::remove_all(Kept());
    fs::copy(system_->dir / "sys", Root(), fs::copy_options::recursive);
  }

  // One run of the letters; with power_loss, the power-losing file system is
  // in place. Returns the exit status (kPowerLossExit when the power went),
  // -1 when the run hung or died.
  int RunProgram(const std::string& letters, platform::PowerLossFileSystem* power_loss) {
    const std::string root = Root();
    for (int i = 0; i < platform::kFaultKinds; ++i) shared_[i] = 0;
    platform::ChildOutcome outcome =
        RunProgramInChild(root, letters, "", run_dir_ / "stderr", kRunTimeoutMs, [&] {
          if (power_loss != nullptr) {
            power_loss->CountCallsInto(shared_);
            platform::SetFs(power_loss);
          }
        });
    return outcome.exited ? outcome.status : -1;
  }

  // What the state after a run breaks, counted in *tally. all_done: the
  // clean run has been, so every message the letters load is in its base and
  // the trim is done.
  std::string Check(const std::string& letters, bool all_done, Tally* tally, Figures* figures) {
    const bool loads = letters.find('L') != std::string::npos;
    const bool deletes = letters.find('D') != std::string::npos;
    const bool trims = letters.find('R') != std::string::npos;
    std::string problems;
    for (const Area& area : areas()) {
      const std::string dir = AreaDir(area);
      std::vector<Record> records;
      std::string error;
      if (fs::exists(dir + "/MESSAGES.DBF")) {
        if (!ReadBase(dir + "/MESSAGES.DBF", &records, &error)) {
          if (all_done) problems += area.dir + ": base unreadable: " + error + "; ";
          ++figures->unreadable;
          continue;  // a torn tail the next run settles
        }
      } else if (all_done && (loads || !area.old_records.empty())) {
        problems += area.dir + ": no base; ";
      }
      for (const Message& m : area.messages) {
        int in_base = 0;
        for (const Record& r : records) {
          in_base += !r.deleted && r.header == m.record.header && r.body == m.record.body;
        }
        const bool file_left = fs::exists(dir + "/" + m.file);
        const std::string name = area.dir + "/" + m.file;
        if (in_base > 1) {
          problems += name + " in its base " + std::to_string(in_base) + " times; ";
          tally->twice += in_base - 1;
        }
        if (m.record.skipped || !loads) {
          if (in_base != 0) problems += name + " loaded; ";
          if (all_done && deletes && file_left) problems += name + " not erased; ";
          if (!file_left && !deletes && !m.record.skipped) {
            problems += name + " erased; ";
            ++tally->lost;
          }
          continue;
        }
        if (in_base == 0 && !file_left) {
          // Erased by the D pass of this run, or lost.
          if (!deletes) {
            problems += name + " lost; ";
            ++tally->lost;
          }
        }
        if (all_done && file_left) problems += name + " left; ";
      }
      // A change whose commit awaits its settling is checked after the clean run.
      bool settling = false;
      for (const char* name : kSettlingMarks) settling = settling || fs::exists(dir + "/" + name);
      // Garbage counts once the clean run has settled torn tails and commits.
      if (all_done) problems += CheckGarbage(area, records, tally);
      if (!area.old_subjects.empty() && (all_done || !settling)) {
        problems += CheckOldRecords(area, records, all_done && trims, tally);
      }
    }
    return problems;
  }

  // Every live record is one of the area's stored messages or one of its old
  // records, header and text: another message's text under a header (a memo
  // file read through the wrong table) is garbage.
  static std::string CheckGarbage(const Area& area, const std::vector<Record>& records,
                                  Tally* tally) {
    std::string problems;
    for (size_t i = 0; i < records.size(); ++i) {
      const Record& r = records[i];
      if (r.deleted) continue;
      bool known = false;
      for (const Message& m : area.messages) {
        known = known || (r.header == m.record.header && r.body == m.record.body);
      }
      for (const Record& old : area.old_records) {
        known = known || (r.header == old.header && r.body == old.body);
      }
      if (known) continue;
      ++tally->garbage;
      problems += area.dir + ": record " + std::to_string(i + 1) + " (" + Subject(r.header) +
                  ") is no message of the area; ";
    }
    return problems;
  }

  // The first old record stays first, the old records kept are the newest, in
  // their order; trimmed, area 1 holds MAX + 1 records with its pointers on
  // the messages they named before.
  std::string CheckOldRecords(const Area& area, const std::vector<Record>& records, bool trimmed,
                              Tally* tally) {
    std::string problems;
    if (records.empty() || Subject(records[0].header) != area.old_subjects[0]) {
      return area.dir + ": first record gone; ";
    }
    size_t next_old = 1;
    long old_kept = 1;
    for (size_t i = 1; i < records.size(); ++i) {
      const std::string s = Subject(records[i].header);
      if (s.rfind("OLD", 0) != 0) continue;
      ++old_kept;
      while (next_old < area.old_subjects.size() && area.old_subjects[next_old] != s) ++next_old;
      if (next_old == area.old_subjects.size())
        problems += area.dir + ": old record out of order; ";
    }
    if (area.dir != "AREA1") return problems;
    if (trimmed && static_cast<long>(records.size()) != kArea1Max + 1) {
      problems += "AREA1: " + std::to_string(records.size()) + " records after the trim; ";
    }
    return problems + CheckPointers(records, old_kept, tally);
  }

  // Each user's entry (and the area pointer) names the record that holds the
  // message it named before, or is gone (2 for the area pointer) when that
  // message went or became record 2. A base not yet trimmed keeps them as
  // they were.
  std::string CheckPointers(const std::vector<Record>& records, long old_kept, Tally* tally) {
    std::string problems;
    const std::string dir = AreaDir(areas()[0]);
    auto position_of = [&](const std::string& subject) -> long {
      for (size_t i = 0; i < records.size(); ++i) {
        if (Subject(records[i].header) == subject) return static_cast<long>(i) + 1;
      }
      return 0;
    };
    const std::map<std::string, std::string> targets = {
        {"John Smith", "OLD1-10"}, {"Mary Jones", "OLD1-05"}, {"Sysop", "OLD1-09"}};
    std::string users;
    platform::ReadWholeFile(dir + "/lastread.qdx", &users);
    std::map<std::string, long> found;
    for (const UserEntry& e : WalkUserLastRead(users, 0, false)) {
      found[e.UPMY] = e.CURRMESSAG;
    }
    for (const auto& [user, subject] : targets) {
      const long at = position_of(subject);
      auto it = found.find(user);
      if (it == found.end()) {
        if (at > 2) {
          problems +=
              user + " purged though " + subject + " is record " + std::to_string(at) + "; ";
          ++tally->wrong_pointers;
        }
      } else if (it->second != at) {
        problems += user + " points at " + std::to_string(it->second) + ", " + subject +
                    " is record " + std::to_string(at) + " (" + std::to_string(old_kept) +
                    " old records); ";
        ++tally->wrong_pointers;
      }
    }
    const std::string area_file = ReadBytes(dir + "/lastread");
    if (area_file.size() != 4) {
      ++tally->wrong_pointers;
      return problems + "AREA1: lastread holds " + std::to_string(area_file.size()) + " bytes; ";
    }
    const long pointer = static_cast<int16_t>(static_cast<unsigned char>(area_file[2]) |
                                              static_cast<unsigned char>(area_file[3]) << 8);
    const long at = position_of("OLD1-08");
    if (pointer != (at > 2 ? at : 2)) {
      problems += "AREA1: area pointer " + std::to_string(pointer) + ", OLD1-08 is record " +
                  std::to_string(at) + "; ";
      ++tally->wrong_pointers;
    }
    return problems;
  }

  // Keeps the bases of the state for the check by python3-dbf and dbfread at
  // the end.
  void KeepState() {
    const std::string to = states_ / std::to_string(++kept_states_);
    for (const Area& area : areas()) {
      fs::create_directories(to + "/" + area.dir);
      for (const char* name : {"MESSAGES.DBF", "MESSAGES.DBT"}) {
        if (fs::exists(AreaDir(area) + "/" + name)) {
          fs::copy_file(AreaDir(area) + "/" + name, to + "/" + area.dir + "/" + name);
          kept_bases_ += std::string(name) == "MESSAGES.DBF";
        }
      }
    }
  }
  // The bases kept that python3-dbf or dbfread cannot read (the first few
  // named in *report).
  int CheckStatesWithPython(std::string* report) {
    *report = run::testing::RunScript(run_dir_, {{"STATES", states_.path()}}, kPythonCheck);
    int bases = -1, unreadable = -1;
    std::sscanf(report->c_str(), "%d bases, %d unreadable", &bases, &unreadable);
    EXPECT_EQ(bases, kept_bases_) << *report;
    return unreadable;
  }

  // A state that broke something: counted, and the first few shown whole,
  // with what the power loss did.
  void Failed(const std::string& what, const std::string& problems, Figures* figures) {
    if (++figures->failed_states > kShownFailures) return;
    ADD_FAILURE() << what << problems
                  << "\n  the power loss: " << ReadBytes(run_dir_ / "loss").substr(0, 3000);
  }

  // One power loss at the nth point of kind, the clean run, the checks.
  void CrashAndRecover(const std::string& letters, FaultKind kind, int nth, const LossMode& mode,
                       uint32_t seed, Figures* figures) {
    Fresh();
    platform::PowerLossFileSystem power_loss;
    power_loss.Arm(kind, nth, mode.data, seed, mode.names);
    power_loss.KeepRemovedFilesIn(Kept());
    power_loss.DescribeLossIn(run_dir_ / "loss");
    fs::remove(run_dir_ / "loss");
    const std::string what = letters + ", " + mode.title + ", power lost at " +
                             platform::FaultKindName(kind) + " " + std::to_string(nth) + ", seed " +
                             std::to_string(seed) + ": ";
    const int status = RunProgram(letters, &power_loss);
    if (status != platform::kPowerLossExit) {
      if (status != 0) {
        ++figures->failed_runs;
        Failed(
            what,
            "the run ended with " + std::to_string(status) + ": " + ReadBytes(run_dir_ / "stderr"),
            figures);
      }
      return;  // the run made fewer calls of the kind
    }
    ++figures->losses;
    ++figures->by_kind[kind];
    Tally after_loss, after_clean;
    std::string problems = Check(letters, false, &after_loss, figures);
    if (!problems.empty()) problems = "after the power loss: " + problems;
    const std::string log_before = ReadBytes(Root() + "/ACTIVITY.LOG");
    const int clean = RunProgram(letters, nullptr);
    if (clean != 0) {
      ++figures->failed_runs;
      problems += "the clean run ended with " + std::to_string(clean) + ": " +
                  ReadBytes(run_dir_ / "stderr") + "; ";
    }
    const std::string log = ReadBytes(Root() + "/ACTIVITY.LOG");
    if (log.find(" Torn tail of ", log_before.size() < log.size() ? log_before.size() : 0) !=
        std::string::npos) {
      ++figures->settled;
    }
    const std::string after = Check(letters, true, &after_clean, figures);
    if (!after.empty()) problems += "after the clean run: " + after;
    // What the clean run cannot undo is in its state; what it mends, only in
    // the one before it.
    figures->lost += std::max(after_loss.lost, after_clean.lost);
    figures->twice += std::max(after_loss.twice, after_clean.twice);
    figures->garbage += std::max(after_loss.garbage, after_clean.garbage);
    figures->wrong_pointers += std::max(after_loss.wrong_pointers, after_clean.wrong_pointers);
    if (!problems.empty()) Failed(what, problems, figures);
    KeepState();
  }

  // The number of calls of each kind in a run without a power loss.
  std::map<FaultKind, int> CountPoints(const std::string& letters) {
    Fresh();
    platform::PowerLossFileSystem counting;
    EXPECT_EQ(RunProgram(letters, &counting), 0) << ReadBytes(run_dir_ / "stderr");
    std::map<FaultKind, int> calls;
    for (FaultKind kind :
         {FaultKind::kSync, FaultKind::kErase, FaultKind::kRename, FaultKind::kWrite}) {
      calls[kind] = shared_[static_cast<int>(kind)];
    }
    return calls;
  }

  static int EnvNumber(const char* name, int otherwise) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::atoi(value) : otherwise;
  }

  // The power lost at every point of the case's run in the mode; the report
  // line; every count 0.
  void RunCase(const CrashCase& c, const LossMode& mode) {
    Use(c.variant);
    for (const auto& e : fs::directory_iterator(states_.path())) fs::remove_all(e.path());
    kept_states_ = kept_bases_ = 0;
    const std::string letters = c.letters;
    const std::map<FaultKind, int> calls = CountPoints(letters);
    const int seeds = EnvNumber("VADIZOD_CRASH_SEEDS", mode.seeds);
    const bool every_write = EnvNumber("VADIZOD_CRASH_EVERY_WRITE", 0) != 0;
    Figures figures;
    for (const auto& [kind, count] : calls) {
      const int step =
          kind == FaultKind::kWrite && !every_write ? std::max(1, count / kWriteSamples) : 1;
      for (int nth = 1; nth <= count; nth += step) {
        if (mode.data == PowerLoss::kUnflushedLost && mode.names == NameLoss::kAllLand) {
          CrashAndRecover(letters, kind, nth, mode, 0, &figures);  // nothing random
          continue;
        }
        for (int seed = 1; seed <= seeds; ++seed) {
          CrashAndRecover(
              letters, kind, nth, mode,
              static_cast<uint32_t>(nth * 7919 + seed + 104729 * static_cast<int>(kind)), &figures);
        }
      }
    }
    std::string python_report;
    const int python_unreadable = CheckStatesWithPython(&python_report);
    std::printf(
        "[ crash runs ] %s, %s: %d states (%d at flushes, %d at erases, %d at renames, %d at "
        "writes): %d messages lost, %d doubled, %d garbage records, %d wrong pointers, %d failed "
        "runs, %d states failed; %d bases torn, %d torn tails settled; %d bases read by "
        "python3-dbf and dbfread, %d unreadable\n",
        c.name, mode.title, figures.losses, figures.by_kind[FaultKind::kSync],
        figures.by_kind[FaultKind::kErase], figures.by_kind[FaultKind::kRename],
        figures.by_kind[FaultKind::kWrite], figures.lost, figures.twice, figures.garbage,
        figures.wrong_pointers, figures.failed_runs, figures.failed_states, figures.unreadable,
        figures.settled, kept_bases_, python_unreadable);
    EXPECT_EQ(figures.lost, 0);
    EXPECT_EQ(figures.twice, 0);
    EXPECT_EQ(figures.garbage, 0);
    EXPECT_EQ(figures.wrong_pointers, 0);
    EXPECT_EQ(figures.failed_runs, 0);
    EXPECT_EQ(figures.failed_states, 0);
    EXPECT_EQ(python_unreadable, 0) << python_report;
  }

  static inline std::map<std::string, std::unique_ptr<System>> systems_;
  System* system_ = nullptr;
  tables::testing::TempDir run_dir_;
  tables::testing::TempDir states_;
  int kept_states_ = 0;
  int kept_bases_ = 0;
  int* shared_ = nullptr;
};

// The cases in the modes of CI: every unflushed write lost, and torn.
class CrashRunsInModes : public CrashRunsTest, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(CrashRunsInModes, NoMessageLostOrTwiceAtAnyPowerLoss) {
  RunCase(GetParam(), Mode("lost"));
  RunCase(GetParam(), Mode("torn"));
}

std::string CaseName(const ::testing::TestParamInfo<CrashCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Runs, CrashRunsInModes, ::testing::ValuesIn(kCases), CaseName);

// The cases in the modes disks really have: strict POSIX and ext4's ordered
// mode (or the modes VADIZOD_CRASH_MODES names), one test each.
class CrashRunsInDiskModes : public CrashRunsTest,
                             public ::testing::WithParamInterface<CrashCase> {};

TEST_P(CrashRunsInDiskModes, NoMessageLostOrTwiceAtAnyPowerLoss) {
  const char* names = std::getenv("VADIZOD_CRASH_MODES");
  std::stringstream list(names != nullptr && *names != '\0' ? names : "strict,ext4");
  for (std::string name; std::getline(list, name, ',');) RunCase(GetParam(), Mode(name));
}

INSTANTIATE_TEST_SUITE_P(NewModes, CrashRunsInDiskModes, ::testing::ValuesIn(kCases), CaseName);

// The control: the same power losses at the erases of an L pass whose
// flushes do nothing lose messages, in every mode, so the checks above can
// fail.
class CrashRunsControl : public CrashRunsTest, public ::testing::WithParamInterface<LossMode> {};

TEST_P(CrashRunsControl, WithoutFlushesMessagesAreLost) {
  const LossMode& mode = GetParam();
  Use("");
  const std::map<FaultKind, int> calls = CountPoints("L");
  Figures figures;
  for (int nth = 1; nth <= calls.at(FaultKind::kErase); ++nth) {
    Fresh();
    platform::PowerLossFileSystem power_loss;
    power_loss.Arm(FaultKind::kErase, nth, mode.data, static_cast<uint32_t>(nth), mode.names);
    power_loss.KeepRemovedFilesIn(Kept());
    power_loss.IgnoreFlushes(true);
    if (RunProgram("L", &power_loss) != platform::kPowerLossExit) continue;
    ++figures.losses;
    Tally tally;
    Check("L", false, &tally, &figures);
    figures.lost += tally.lost;
  }
  std::printf(
      "[ crash runs ] control, %s, flushes off: %d power losses at erases, %d messages lost\n",
      mode.title, figures.losses, figures.lost);
  EXPECT_GT(figures.lost, 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, CrashRunsControl,
                         ::testing::Values(kModes[0], kModes[2], kModes[3]),
                         [](const ::testing::TestParamInfo<LossMode>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
