// The repair under power losses: a damaged base repaired (--repair 1) with
// the power lost at every flush, erase and rename of the run in turn, and at
// sampled writes, in each mode of loss. Right after the loss, unless the
// repair's record waits to be settled, the area holds the damaged base as it
// was, byte for byte, or the repaired one; after a clean repair of the same
// area it holds the repaired base (every whole record under its number, the
// two damaged ones placeholders), the damaged files kept once, byte for
// byte, the list of the numbers replaced, no file of the repair's own, and a
// base that python3-dbf and dbfread read the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "library/run_context.h"
#include "platform/child_process.h"
#include "platform/doubles/power_loss_files.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/program.h"
#include "run/run_test_support.h"
#include "run/startup.h"
#include "tables/engine_test_support.h"
#include "tables/table_engine.h"

namespace {

namespace fs = std::filesystem;
using platform::FaultKind;
using platform::NameLoss;
using platform::PowerLoss;
using tables::testing::ReadBytes;

constexpr int kRunTimeoutMs = 10000;
constexpr int kWriteSamples = 12;
constexpr int kShownFailures = 8;
constexpr long kRecords = 6;
// Record 3's deletion flag and record 5's memo pointer are damaged: record 3
// is kept whole, its flag made a blank; record 5 becomes a placeholder.
constexpr long kFlagDamaged = 3;
constexpr long kMemoDamaged = 5;

constexpr const char* kBuildScript = R"PY(
import os, sys
sys.path.insert(0, os.path.join(SOURCE, 'tests'))
import sysbuild
sy = sysbuild.make_system(ROOT, areas=[dict(name='AREA1', base=False)])
path = sysbuild.make_base(sy.area_dir(1), [
    (sysbuild.message_header(subject='OLD-%d' % i), b'Old body %d.\r' % i * (1 + 30 * (i % 2)))
    for i in range(1, 7)])
data = bytearray(open(path, 'rb').read())
hl, rl = int.from_bytes(data[8:10], 'little'), int.from_bytes(data[10:12], 'little')
data[hl + 2 * rl] = ord('X')
data[hl + 4 * rl + 191:hl + 4 * rl + 201] = b'   12x4   '
open(path, 'wb').write(bytes(data))
)PY";

constexpr const char* kPythonCheck = R"PY(
import glob, os, sys
sys.path.insert(0, os.path.join(SOURCE, 'tests'))
import sysbuild
bad = []
bases = sorted(glob.glob(os.path.join(STATES, '*', 'MESSAGES.DBF')))
for base in bases:
    try:
        a = [(r['HEADER'], r['BODY'], r['_deleted']) for r in sysbuild.read_table(base)]
        b = [(r['HEADER'], r['BODY'], r['_deleted']) for r in sysbuild.read_table_dbf(base)]
        if a != b or len(a) != 6:
            bad.append(base)
    except Exception as e:
        bad.append('%s: %s' % (base, e))
print('%d bases, %d unreadable' % (len(bases), len(bad)))
for b in bad[:5]:
    print(b)
)PY";

struct LossMode {
  const char* title;
  PowerLoss data;
  NameLoss names;
  int seeds;
};
constexpr LossMode kModes[] = {
    {"unflushed writes lost", PowerLoss::kUnflushedLost, NameLoss::kAllLand, 1},
    {"torn at sectors", PowerLoss::kUnflushedTorn, NameLoss::kAllLand, 1},
    {"strict POSIX", PowerLoss::kSectors, NameLoss::kAnySubsetAnyOrder, 2},
    {"ext4 ordered", PowerLoss::kPages, NameLoss::kPrefixInOrder, 2},
};

void PrintTo(const LossMode& mode, std::ostream* out) { *out << mode.title; }

using run::testing::InstantKeys;
using run::testing::Record;
using run::testing::Subject;

// The records of a base through the engine; false when it cannot be read.
bool ReadBase(const std::string& dbf, std::vector<Record>* records) {
  std::string error;
  return run::testing::ReadBase(dbf, records, &error);
}

class RepairCrashTest : public ::testing::TestWithParam<LossMode> {
 protected:
  void SetUp() override {
    if (!platform::ChildProcessesAvailable()) {
      GTEST_SKIP() << "each run is a forked child of the test, and this host cannot fork";
    }
    shared_ = platform::SharedCounters();
    tables::testing::RunPython(built_, std::string("SOURCE = '") + VADIZOD_SOURCE_DIR +
                                           "'\nROOT = '" + (built_ / "sys") + "'\n" + kBuildScript);
    old_dbf_ = ReadBytes(built_ / "sys/AREA1/MESSAGES.DBF");
    old_dbt_ = ReadBytes(built_ / "sys/AREA1/MESSAGES.DBT");
    // A repair without a power loss: the base every state must end with.
    Fresh();
    ASSERT_EQ(RunRepair(nullptr), 0) << ReadBytes(run_dir_ / "stderr");
    ASSERT_TRUE(ReadBase(Area() + "/MESSAGES.DBF", &repaired_));
    ASSERT_EQ(static_cast<long>(repaired_.size()), kRecords);
    // The placeholder keeps the record's header; its body says what was lost.
    ASSERT_EQ(Subject(repaired_[kMemoDamaged - 1].header), "OLD-" + std::to_string(kMemoDamaged));
    ASSERT_NE(repaired_[kMemoDamaged - 1].body.find("Record " + std::to_string(kMemoDamaged) +
                                                    " of this message base could not be read"),
              std::string::npos);
    ASSERT_EQ(Subject(repaired_[kFlagDamaged - 1].header), "OLD-" + std::to_string(kFlagDamaged));
  }

  std::string Root() const { return run_dir_ / "sys"; }
  std::string Area() const { return Root() + "/AREA1"; }
  std::string Kept() const { return run_dir_ / ".kept"; }
  void Fresh() {
    fs::remove_all(Root());
    fs::remove_all(Kept());
    fs::copy(built_ / "sys", Root(), fs::copy_options::recursive);
  }

  int RunRepair(platform::PowerLossFileSystem* power_loss) {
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
          char arg0[] = "vadizod";
          char option[] = "--repair";
          char area[] = "1";
          char* argv[] = {arg0, option, area, nullptr};
          return VADIZOD_MAIN(3, argv);
        });
    return outcome.exited ? outcome.status : -1;
  }

  // The records of the base against the repaired ones, the old ones whose
  // records are whole: the same texts (the placeholders' dates aside).
  bool IsRepaired(const std::vector<Record>& records) const {
    if (records.size() != repaired_.size()) return false;
    for (size_t i = 0; i < records.size(); ++i) {
      const long n = static_cast<long>(i) + 1;
      const bool placeholder = n == kMemoDamaged;
      if (placeholder
              ? Subject(records[i].header) != Subject(repaired_[i].header)
              : records[i].header != repaired_[i].header || records[i].body != repaired_[i].body) {
        return false;
      }
    }
    return true;
  }

  // What is wrong with the area: right after the loss (the old or the new
  // base, unless a record waits), or after the clean repair.
  std::string Check(bool all_done) {
    const std::string dir = Area();
    const bool waiting = fs::exists(dir + "/VZFIX.REC") || fs::exists(dir + "/VZFIX.TMP");
    const bool old = ReadBytes(dir + "/MESSAGES.DBF") == old_dbf_ &&
                     ReadBytes(dir + "/MESSAGES.DBT") == old_dbt_;
    std::vector<Record> records;
    const bool repaired = !old && ReadBase(dir + "/MESSAGES.DBF", &records) && IsRepaired(records);
    std::string problems;
    if (!all_done) {
      if (!waiting && !old && !repaired) problems += "neither the old base nor the repaired one; ";
      return problems;
    }
    if (!repaired) problems += "not the repaired base; ";
    if (ReadBytes(dir + "/MESSAGES.DB1") != old_dbf_)
      problems += "MESSAGES.DB1 not the old table; ";
    if (ReadBytes(dir + "/MESSAGES.DT1") != old_dbt_) problems += "MESSAGES.DT1 not the old memo; ";
    if (ReadBytes(dir + "/MESSAGES.LS1")
            .find("\r\n5\r\nRecords kept whole, their deletion flag made a blank:\r\n3\r\n") ==
        std::string::npos) {
      problems += "MESSAGES.LS1 does not list 5 replaced and 3 kept; ";
    }
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    const std::vector<std::string> expected = {"MESSAGES.DB1", "MESSAGES.DBF", "MESSAGES.DBT",
                                               "MESSAGES.DT1", "MESSAGES.LS1"};
    if (names != expected) {
      problems += "the area holds";
      for (const std::string& n : names) problems += " " + n;
      problems += "; ";
    }
    return problems;
  }

  std::map<FaultKind, int> CountPoints() {
    Fresh();
    platform::PowerLossFileSystem counting;
    EXPECT_EQ(RunRepair(&counting), 0) << ReadBytes(run_dir_ / "stderr");
    std::map<FaultKind, int> calls;
    for (FaultKind kind :
         {FaultKind::kSync, FaultKind::kErase, FaultKind::kRename, FaultKind::kWrite}) {
      calls[kind] = shared_[static_cast<int>(kind)];
    }
    return calls;
  }

  tables::testing::TempDir built_;
  tables::testing::TempDir run_dir_;
  tables::testing::TempDir states_;
  std::string old_dbf_, old_dbt_;
  std::vector<Record> repaired_;
  int* shared_ = nullptr;
};

TEST_P(RepairCrashTest, OldOrRepairedBaseAtEveryPowerLoss) {
  const LossMode& mode = GetParam();
  int losses = 0, failed = 0, kept = 0;
  for (const auto& [kind, count] : CountPoints()) {
    const int step = kind == FaultKind::kWrite ? std::max(1, count / kWriteSamples) : 1;
    for (int nth = 1; nth <= count; nth += step) {
      for (int seed = 1; seed <= mode.seeds; ++seed) {
        Fresh();
        platform::PowerLossFileSystem power_loss;
        power_loss.Arm(kind, nth, mode.data,
                       static_cast<uint32_t>(nth * 7919 + seed + 104729 * static_cast<int>(kind)),
                       mode.names);
        power_loss.KeepRemovedFilesIn(Kept());
        power_loss.DescribeLossIn(run_dir_ / "loss");
        fs::remove(run_dir_ / "loss");
        const std::string what = std::string(mode.title) + ", power lost at " +
                                 platform::FaultKindName(kind) + " " + std::to_string(nth) +
                                 ", seed " + std::to_string(seed) + ": ";
        const int status = RunRepair(&power_loss);
        if (status != platform::kPowerLossExit) {
          if (status != 0 && ++failed <= kShownFailures) {
            ADD_FAILURE() << what << "the run ended with " << status << ": "
                          << ReadBytes(run_dir_ / "stderr");
          }
          continue;
        }
        ++losses;
        std::string problems = Check(false);
        if (!problems.empty()) problems = "after the power loss: " + problems;
        const int clean = RunRepair(nullptr);
        if (clean != 0) {
          problems += "the clean repair ended with " + std::to_string(clean) + ": " +
                      ReadBytes(run_dir_ / "stderr") + "; ";
        }
        const std::string after = Check(true);
        if (!after.empty()) problems += "after the clean repair: " + after;
        if (!problems.empty() && ++failed <= kShownFailures) {
          ADD_FAILURE() << what << problems
                        << "\n  the power loss: " << ReadBytes(run_dir_ / "loss").substr(0, 3000);
        }
        const std::string to = states_ / std::to_string(++kept);
        fs::create_directories(to);
        for (const char* name : {"MESSAGES.DBF", "MESSAGES.DBT"}) {
          if (fs::exists(Area() + "/" + name)) fs::copy_file(Area() + "/" + name, to + "/" + name);
        }
      }
    }
  }
  const std::string report = tables::testing::RunPython(
      run_dir_, std::string("SOURCE = '") + VADIZOD_SOURCE_DIR + "'\nSTATES = '" + states_.path() +
                    "'\n" + kPythonCheck);
  int bases = -1, unreadable = -1;
  std::sscanf(report.c_str(), "%d bases, %d unreadable", &bases, &unreadable);
  std::printf(
      "[ repair crash runs ] %s: %d states, %d failed; %d bases read by python3-dbf and "
      "dbfread, %d unreadable\n",
      mode.title, losses, failed, bases, unreadable);
  EXPECT_GT(losses, 0);
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(bases, kept) << report;
  EXPECT_EQ(unreadable, 0) << report;
}

INSTANTIATE_TEST_SUITE_P(Modes, RepairCrashTest, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<LossMode>& info) {
                           return std::to_string(info.index);
                         });

}  // namespace
