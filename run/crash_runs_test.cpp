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
// The modes of loss, the seed of each state and the sweep are the driver's
// (run/power_loss_test_support.h): every unflushed write lost and torn at
// sector boundaries run as one test per case (Runs), strict POSIX and ext4's
// ordered mode as another (NewModes, or the modes VADIZOD_CRASH_MODES names
// by their short names, comma-separated), which with the driver's variables
// makes the longer runs of scripts/crash_runs.sh.
//
// Adding a case: a line of kCases (the letters, and the system the build
// script makes: a variant is a branch of kBuildScript on VARIANT).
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

#include "platform/files.h"
#include "run/power_loss_test_support.h"
#include "transfer/stored_message.h"

namespace run::testing {
namespace {

namespace fs = std::filesystem;
using platform::FaultKind;
using tables::testing::ReadBytes;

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
  int lost = 0;
  int twice = 0;
  int garbage = 0;         // records that are neither a stored message nor an old record
  int wrong_pointers = 0;  // last-read pointers that no longer name their message
  int failed_runs = 0;     // runs that ended with another status than 0 (or the power loss)
  int settled = 0;         // torn tails settled by the clean run
  int unreadable = 0;      // bases the engine alone finds damaged after a power loss
};

// The counts of one check of a state.
struct Tally {
  int lost = 0, twice = 0, garbage = 0, wrong_pointers = 0;
};

class CrashRunsTest : public PowerLossRunsTest {
 protected:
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
    RunScript(system->dir, {{"ROOT", root.string()}, {"VARIANT", variant}}, kBuildScript);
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
  std::string AreaDir(const Area& a) const { return Root() + "/" + a.dir; }
  std::string SystemRoot() const { return system_->dir / "sys"; }
  std::vector<std::string> AreaDirs() const {
    std::vector<std::string> dirs;
    for (const Area& area : areas()) dirs.push_back(area.dir);
    return dirs;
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
    std::string problems = CheckOldRecordOrder(area.dir, area.old_subjects, records);
    if (area.dir != "AREA1") return problems;
    if (trimmed && static_cast<long>(records.size()) != kArea1Max + 1) {
      problems += "AREA1: " + std::to_string(records.size()) + " records after the trim; ";
    }
    return problems + CheckMovedPointers(AreaDir(areas()[0]), records, &tally->wrong_pointers);
  }

  // What a state holds after the power loss at its point, the clean run
  // after it, and what that run leaves.
  void CheckState(const std::string& letters, const std::string& what, Figures* figures) {
    Tally after_loss, after_clean;
    std::string problems = Check(letters, false, &after_loss, figures);
    if (!problems.empty()) problems = "after the power loss: " + problems;
    const std::string log_before = ReadBytes(Root() + "/ACTIVITY.LOG");
    const int clean = Run(letters, nullptr);
    if (clean != 0) {
      ++figures->failed_runs;
      problems += "the clean run ended with " + std::to_string(clean) + ": " + Stderr() + "; ";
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
    if (!problems.empty()) Failed(what, problems);
    KeepState(AreaDirs());
  }

  // The power lost at every point of the case's run in the mode; the report
  // line; every count 0.
  void RunCase(const CrashCase& c, const LossMode& mode) {
    Use(c.variant);
    ForgetStates();
    const std::string letters = c.letters;
    Figures figures;
    const LossCounts counts =
        SweepPowerLosses({.built = SystemRoot(), .words = letters, .mode = mode},
                         [&](const std::string& what) { CheckState(letters, what, &figures); });
    figures.failed_runs += counts.failed_runs;
    const int python_unreadable = CheckKeptStates();
    const std::map<FaultKind, int>& by_kind = counts.by_kind;
    auto at = [&](FaultKind kind) { return by_kind.count(kind) ? by_kind.at(kind) : 0; };
    std::printf(
        "[ crash runs ] %s, %s: %d states (%d at flushes, %d at erases, %d at renames, %d at "
        "writes): %d messages lost, %d doubled, %d garbage records, %d wrong pointers, %d failed "
        "runs, %d states failed; %d bases torn, %d torn tails settled; %d bases read by "
        "python3-dbf and dbfread, %d unreadable\n",
        c.name, mode.title, counts.states, at(FaultKind::kSync), at(FaultKind::kErase),
        at(FaultKind::kRename), at(FaultKind::kWrite), figures.lost, figures.twice, figures.garbage,
        figures.wrong_pointers, figures.failed_runs, failed_states(), figures.unreadable,
        figures.settled, kept_bases(), python_unreadable);
    EXPECT_GT(counts.states, 0);
    EXPECT_EQ(figures.lost, 0);
    EXPECT_EQ(figures.twice, 0);
    EXPECT_EQ(figures.garbage, 0);
    EXPECT_EQ(figures.wrong_pointers, 0);
    EXPECT_EQ(figures.failed_runs, 0);
    EXPECT_EQ(failed_states(), 0);
  }

  static inline std::map<std::string, std::unique_ptr<System>> systems_;
  System* system_ = nullptr;
};

// The cases in the modes of CI: every unflushed write lost, and torn.
class CrashRunsInModes : public CrashRunsTest, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(CrashRunsInModes, NoMessageLostOrTwiceAtAnyPowerLoss) {
  RunCase(GetParam(), LossModeNamed("lost"));
  RunCase(GetParam(), LossModeNamed("torn"));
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
  for (std::string name; std::getline(list, name, ',');) RunCase(GetParam(), LossModeNamed(name));
}

INSTANTIATE_TEST_SUITE_P(NewModes, CrashRunsInDiskModes, ::testing::ValuesIn(kCases), CaseName);

// The control: the same power losses at the erases of an L pass whose
// flushes do nothing lose messages, in every mode, so the checks above can
// fail.
class CrashRunsControl : public CrashRunsTest, public ::testing::WithParamInterface<LossMode> {};

TEST_P(CrashRunsControl, WithoutFlushesMessagesAreLost) {
  const LossMode& mode = GetParam();
  Use("");
  int lost = 0;
  Figures figures;
  const LossCounts counts = SweepPowerLosses({.built = SystemRoot(),
                                              .words = "L",
                                              .mode = mode,
                                              .kinds = {FaultKind::kErase},
                                              .flushes_ignored = true},
                                             [&](const std::string&) {
                                               Tally tally;
                                               Check("L", false, &tally, &figures);
                                               lost += tally.lost;
                                             });
  std::printf(
      "[ crash runs ] control, %s, flushes off: %d power losses at erases, %d messages lost\n",
      mode.title, counts.states, lost);
  EXPECT_GT(lost, 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, CrashRunsControl,
                         ::testing::Values(kLossModes[0], kLossModes[2], kLossModes[3]),
                         LossModeName);

}  // namespace
}  // namespace run::testing
