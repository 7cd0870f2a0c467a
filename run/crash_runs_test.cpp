// The whole program under power losses: for each of the runs L, R and DLR of
// a small system, the power goes at every flush, erase and rename of the run
// in turn (and at sampled writes), once with every write since a file's last
// flush lost and once with them torn at sector boundaries; a clean run of
// the same letters follows. Afterwards every stored message is in its base
// exactly once or still a file (none lost, none twice; after the clean run
// every one that the letters load is in its base), every base reads whole
// through the engine, python3-dbf and dbfread, and the last-read pointers
// name the messages they named before. A control run with every flush
// turned into nothing must lose messages.
//
// VADIZOD_CRASH_SEEDS (torn losses per point, default 1) and
// VADIZOD_CRASH_EVERY_WRITE (every write point, not a sample) make the
// longer runs of scripts/crash_runs.sh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "library/run_context.h"
#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/power_loss_files.h"
#include "platform/program.h"
#include "run/startup.h"
#include "tables/engine_test_support.h"
#include "tables/table_engine.h"
#include "transfer/stored_message.h"
#include "upkeep/update_user.h"

namespace {

namespace fs = std::filesystem;
using platform::FaultKind;
using platform::PowerLoss;
using tables::testing::ReadBytes;

constexpr int kRunTimeoutMs = 10000;
constexpr long kArea1Max = 5;
constexpr int kWriteSamples = 12;

// Area 1: ten old records, a maximum of 5 (the R pass trims it), user and
// area last-read files on old records, eight stored messages. Area 2: two
// old records, six stored messages, one the high-water-mark message. Area 3:
// no base (made from the template), six stored messages.
constexpr const char* kBuildScript = R"PY(
import os, struct, sys
sys.path.insert(0, os.path.join(SOURCE, 'tests'))
import sysbuild
sy = sysbuild.make_system(ROOT, areas=[dict(name='AREA1', max=5, base=False),
                                       dict(name='AREA2', max=50, base=False),
                                       dict(name='AREA3', max=50, base=False)])
def old(area, i):
    return (sysbuild.message_header(subject='OLD%d-%02d' % (area, i)),
            (b'Old body %d of area %d.\r' % (i, area)) * (1 + 40 * (i == 3)))
sysbuild.make_base(sy.area_dir(1), [old(1, i) for i in range(1, 11)])
sysbuild.make_base(sy.area_dir(2), [old(2, i) for i in range(1, 3)])
for area, count in ((1, 8), (2, 6), (3, 6)):
    for n in range(1, count + 1):
        body = b'Message %d of area %d.\r' % (n, area) * (1 + 25 * (n % 3))
        if area == 2 and n == 4:
            body = b'This message is used to store the high water mark.\r'
        sy.write_msg(area, 10 + n, sysbuild.stored_message(subject='NEW%d-%d' % (area, n),
                                                           body=body))
open(os.path.join(sy.area_dir(1), 'lastread.qdx'), 'wb').write(
    b'John Smith   10\r\nMary Jones    5\r\nSysop    9\r\n\x1a')
open(os.path.join(sy.area_dir(1), 'lastread'), 'wb').write(struct.pack('<hh', 10, 8))
)PY";

// Every base of every state directory under STATES read by python3-dbf and
// by dbfread: the same records, as many as the count.
constexpr const char* kPythonCheck = R"PY(
import glob, os, sys
sys.path.insert(0, os.path.join(SOURCE, 'tests'))
import sysbuild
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
print('%d bases' % len(bases))
for b in bad:
    print(b)
)PY";

class InstantKeys : public platform::Keyboard {
 public:
  bool WaitKey(double) override { return false; }
};

struct Record {
  std::string header, body;
  bool deleted = false;
};

std::string Subject(const std::string& header) {
  if (header.size() < 144) return "";
  std::string s = header.substr(72, 72);
  return s.substr(0, s.find('\0'));
}

// The records of a base through the engine; false with the report in *error.
bool ReadBase(const std::string& dbf, std::vector<Record>* records, std::string* error) {
  records->clear();
  platform::SetEndThrows(true);
  ::testing::internal::CaptureStderr();
  bool ok = true;
  try {
    tables::SelectSlot(1);
    tables::OpenTable(dbf, false);
    const long count = tables::RecCount();
    for (long n = 1; n <= count; ++n) {
      tables::GoTo(n);
      records->push_back(
          {tables::FieldText("HEADER"), tables::FieldText("BODY"), tables::Deleted()});
    }
  } catch (const platform::ProgramEnded&) {
    ok = false;
  }
  *error = ::testing::internal::GetCapturedStderr();
  tables::CloseAll();
  platform::SetEndThrows(false);
  return ok;
}

struct Message {
  std::string file;
  MessageRecord record;
};

struct Area {
  std::string dir;
  std::vector<std::string> old_subjects;
  std::vector<Message> messages;
};

struct Figures {
  int losses = 0;
  std::map<FaultKind, int> by_kind;
  int lost = 0;
  int twice = 0;
  int settled = 0;     // torn tails settled by the clean run
  int unreadable = 0;  // bases the engine alone finds damaged after a power loss
};

class CrashRunsTest : public ::testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() {
    if (!platform::ChildProcessesAvailable()) return;
    template_ = new tables::testing::TempDir();
    tables::testing::RunPython(*template_, std::string("SOURCE = '") + VADIZOD_SOURCE_DIR +
                                               "'\nROOT = '" + (*template_ / "sys") + "'\n" +
                                               kBuildScript);
    areas_ = new std::vector<Area>();
    for (const char* dir : {"AREA1", "AREA2", "AREA3"}) {
      Area area;
      area.dir = dir;
      std::vector<Record> records;
      std::string error;
      const std::string base = *template_ / "sys/" + dir + "/MESSAGES.DBF";
      if (fs::exists(base)) {
        EXPECT_TRUE(ReadBase(base, &records, &error)) << error;
      }
      for (const Record& r : records) area.old_subjects.push_back(Subject(r.header));
      std::vector<fs::path> files;
      for (const auto& e : fs::directory_iterator(*template_ / "sys/" + dir)) {
        if (e.path().extension() == ".MSG") files.push_back(e.path());
      }
      std::sort(files.begin(), files.end());
      for (const fs::path& p : files) {
        Message m{p.filename().string(), TransformStoredMessage(ReadBytes(p.string()), false)};
        m.record.header.resize(kHeaderLength, ' ');
        area.messages.push_back(m);
      }
      areas_->push_back(area);
    }
  }
  static void TearDownTestSuite() {
    delete areas_;
    delete template_;
  }
  void SetUp() override {
    if (!platform::ChildProcessesAvailable()) {
      GTEST_SKIP() << "each run is a forked child of the test, and this host cannot fork";
    }
    shared_ = platform::SharedCounters();
  }

  std::string Root() const { return run_dir_ / "sys"; }
  std::string AreaDir(const Area& a) const { return Root() + "/" + a.dir; }
  void Fresh() {
    fs::remove_all(Root());
    fs::copy(*template_ / "sys", Root(), fs::copy_options::recursive);
  }

  // One run of the letters; with power_loss, the power-losing file system is
  // in place. Returns the exit status (kPowerLossExit when the power went),
  // -1 when the run hung or died.
  int RunProgram(const std::string& letters, platform::PowerLossFileSystem* power_loss) {
    const std::string root = Root();
    for (int i = 0; i < platform::kFaultKinds; ++i) shared_[i] = 0;
    platform::ChildOutcome outcome =
        platform::RunInChild(root, "", run_dir_ / "stderr", kRunTimeoutMs, [&] {
          static InstantKeys keys;
          platform::SetEndThrows(false);
          platform::SetKeys(&keys);
          ResetRunContext();
          platform::SetEnvironment("VADIZOD_DRIVE_C", root);
          if (power_loss != nullptr) {
            power_loss->CountCallsInto(shared_);
            platform::SetFs(power_loss);
          }
          std::string word = letters;
          char arg0[] = "vadizod";
          char* argv[] = {arg0, word.data(), nullptr};
          return VADIZOD_MAIN(2, argv);
        });
    return outcome.exited ? outcome.status : -1;
  }

  // What the state after a run breaks; counts lost and doubled messages.
  // all_done: the clean run has been, so every message the letters load is
  // in its base and the trim is done.
  std::string Check(const std::string& letters, bool all_done, Figures* figures) {
    const bool loads = letters.find('L') != std::string::npos;
    const bool deletes = letters.find('D') != std::string::npos;
    const bool trims = letters.find('R') != std::string::npos;
    std::string problems;
    for (const Area& area : *areas_) {
      const std::string dir = AreaDir(area);
      std::vector<Record> records;
      std::string error;
      if (fs::exists(dir + "/MESSAGES.DBF")) {
        if (!ReadBase(dir + "/MESSAGES.DBF", &records, &error)) {
          if (all_done) problems += area.dir + ": base unreadable: " + error + "; ";
          ++figures->unreadable;
          continue;  // a torn tail the next run settles
        }
      } else if (all_done && loads) {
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
          figures->twice += in_base - 1;
        }
        if (m.record.skipped || !loads) {
          if (in_base != 0) problems += name + " loaded; ";
          if (all_done && deletes && file_left) problems += name + " not erased; ";
          if (!file_left && !deletes && !m.record.skipped) {
            problems += name + " erased; ";
            ++figures->lost;
          }
          continue;
        }
        if (in_base == 0 && !file_left) {
          // Erased by the D pass of this run, or lost.
          if (!deletes) {
            problems += name + " lost; ";
            ++figures->lost;
          }
        }
        if (all_done && file_left) problems += name + " left; ";
      }
      // A trim whose commit awaits its settling is checked after the clean run.
      const bool settling = fs::exists(dir + "/TEMP.DBF") || fs::exists(dir + "/TEMP.DBT") ||
                            fs::exists(dir + "/LASTREAD.QDN") || fs::exists(dir + "/LASTREAD.NEW");
      if (!area.old_subjects.empty() && (all_done || !settling)) {
        problems += CheckOldRecords(area, records, all_done && trims);
      }
    }
    return problems;
  }

  // The first old record stays first, the old records kept are the newest, in
  // their order; trimmed, area 1 holds MAX + 1 records with its pointers on
  // the messages they named before.
  std::string CheckOldRecords(const Area& area, const std::vector<Record>& records, bool trimmed) {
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
    return problems + CheckPointers(records, old_kept);
  }

  // Each user's entry (and the area pointer) names the record that holds the
  // message it named before, or is gone (2 for the area pointer) when that
  // message went or became record 2. A base not yet trimmed keeps them as
  // they were.
  std::string CheckPointers(const std::vector<Record>& records, long old_kept) {
    std::string problems;
    const std::string dir = AreaDir((*areas_)[0]);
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
    for (const UserEntry& e : WalkUserLastRead(users, 0, false).entries) {
      found[e.UPMY] = e.CURRMESSAG;
    }
    for (const auto& [user, subject] : targets) {
      const long at = position_of(subject);
      auto it = found.find(user);
      if (it == found.end()) {
        if (at > 2)
          problems +=
              user + " purged though " + subject + " is record " + std::to_string(at) + "; ";
      } else if (it->second != at) {
        problems += user + " points at " + std::to_string(it->second) + ", " + subject +
                    " is record " + std::to_string(at) + " (" + std::to_string(old_kept) +
                    " old records); ";
      }
    }
    const std::string area_file = ReadBytes(dir + "/lastread");
    if (area_file.size() != 4)
      return problems + "AREA1: lastread holds " + std::to_string(area_file.size()) + " bytes; ";
    const long pointer = static_cast<int16_t>(static_cast<unsigned char>(area_file[2]) |
                                              static_cast<unsigned char>(area_file[3]) << 8);
    const long at = position_of("OLD1-08");
    if (pointer != (at > 2 ? at : 2)) {
      problems += "AREA1: area pointer " + std::to_string(pointer) + ", OLD1-08 is record " +
                  std::to_string(at) + "; ";
    }
    return problems;
  }

  // Keeps the area directories of the state for the check by python3-dbf and
  // dbfread at the end.
  void KeepState() {
    const std::string to = states_ / std::to_string(++kept_states_);
    for (const Area& area : *areas_) {
      fs::create_directories(to + "/" + area.dir);
      for (const char* name : {"MESSAGES.DBF", "MESSAGES.DBT"}) {
        if (fs::exists(AreaDir(area) + "/" + name)) {
          fs::copy_file(AreaDir(area) + "/" + name, to + "/" + area.dir + "/" + name);
        }
      }
    }
  }
  void CheckStatesWithPython() {
    const std::string out = tables::testing::RunPython(
        run_dir_, std::string("SOURCE = '") + VADIZOD_SOURCE_DIR + "'\nSTATES = '" +
                      states_.path() + "'\n" + kPythonCheck);
    EXPECT_EQ(out, std::to_string(kept_states_ * static_cast<int>(areas_->size())) + " bases\n");
  }

  // One power loss at the nth point of kind, the clean run, the checks.
  void CrashAndRecover(const std::string& letters, FaultKind kind, int nth, PowerLoss loss,
                       uint32_t seed, Figures* figures) {
    Fresh();
    platform::PowerLossFileSystem power_loss;
    power_loss.Arm(kind, nth, loss, seed);
    const std::string what =
        letters + ", power lost at " + platform::FaultKindName(kind) + " " + std::to_string(nth) +
        (loss == PowerLoss::kUnflushedTorn ? " torn, seed " + std::to_string(seed) : "") + ": ";
    const int status = RunProgram(letters, &power_loss);
    if (status != platform::kPowerLossExit) {
      EXPECT_EQ(status, 0) << what << ReadBytes(run_dir_ / "stderr");
      return;  // the run made fewer calls of the kind
    }
    ++figures->losses;
    ++figures->by_kind[kind];
    EXPECT_EQ(Check(letters, false, figures), "") << what << "after the power loss";
    const std::string log_before = ReadBytes(Root() + "/ACTIVITY.LOG");
    EXPECT_EQ(RunProgram(letters, nullptr), 0) << what << ReadBytes(run_dir_ / "stderr");
    const std::string log = ReadBytes(Root() + "/ACTIVITY.LOG");
    if (log.find(" Torn tail of ", log_before.size() < log.size() ? log_before.size() : 0) !=
        std::string::npos) {
      ++figures->settled;
    }
    EXPECT_EQ(Check(letters, true, figures), "") << what << "after the clean run";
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

  static inline tables::testing::TempDir* template_ = nullptr;
  static inline std::vector<Area>* areas_ = nullptr;
  tables::testing::TempDir run_dir_;
  tables::testing::TempDir states_;
  int kept_states_ = 0;
  int* shared_ = nullptr;
};

TEST_P(CrashRunsTest, NoMessageLostOrTwiceAtAnyPowerLoss) {
  const std::string letters = GetParam();
  const std::map<FaultKind, int> calls = CountPoints(letters);
  const int seeds = EnvNumber("VADIZOD_CRASH_SEEDS", 1);
  const bool every_write = EnvNumber("VADIZOD_CRASH_EVERY_WRITE", 0) != 0;
  Figures figures;
  for (const auto& [kind, count] : calls) {
    const int step =
        kind == FaultKind::kWrite && !every_write ? std::max(1, count / kWriteSamples) : 1;
    for (int nth = 1; nth <= count; nth += step) {
      CrashAndRecover(letters, kind, nth, PowerLoss::kUnflushedLost, 0, &figures);
      for (int seed = 1; seed <= seeds; ++seed) {
        CrashAndRecover(letters, kind, nth, PowerLoss::kUnflushedTorn,
                        static_cast<uint32_t>(nth * 7919 + seed), &figures);
      }
    }
  }
  CheckStatesWithPython();
  std::printf(
      "[ crash runs ] %s: %d power losses (%d at flushes, %d at erases, %d at renames, %d at "
      "writes), %d bases torn, %d torn tails settled, %d messages lost, %d loaded twice; %d states "
      "read by "
      "python3-dbf and dbfread\n",
      letters.c_str(), figures.losses, figures.by_kind[FaultKind::kSync],
      figures.by_kind[FaultKind::kErase], figures.by_kind[FaultKind::kRename],
      figures.by_kind[FaultKind::kWrite], figures.unreadable, figures.settled, figures.lost,
      figures.twice, kept_states_);
  EXPECT_EQ(figures.lost, 0);
  EXPECT_EQ(figures.twice, 0);
}

INSTANTIATE_TEST_SUITE_P(Runs, CrashRunsTest, ::testing::Values("L", "R", "DLR"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

// The control: the same power losses at the erases of an L pass whose
// flushes do nothing lose messages, so the check above can fail.
TEST_F(CrashRunsTest, ControlWithoutFlushesLosesMessages) {
  const std::map<FaultKind, int> calls = CountPoints("L");
  Figures figures;
  for (int nth = 1; nth <= calls.at(FaultKind::kErase); ++nth) {
    Fresh();
    platform::PowerLossFileSystem power_loss;
    power_loss.Arm(FaultKind::kErase, nth, PowerLoss::kUnflushedLost, 0);
    power_loss.IgnoreFlushes(true);
    if (RunProgram("L", &power_loss) != platform::kPowerLossExit) continue;
    ++figures.losses;
    Check("L", false, &figures);
  }
  std::printf("[ crash runs ] control, flushes off: %d power losses at erases, %d messages lost\n",
              figures.losses, figures.lost);
  EXPECT_GT(figures.lost, 0);
}

}  // namespace
