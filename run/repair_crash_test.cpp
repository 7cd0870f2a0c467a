// The repair under power losses: a damaged base repaired (--repair 1) with
// the power lost at every flush, erase and rename of the run in turn, and at
// sampled writes, in each disk mode of the crash runs' driver
// (run/power_loss_test_support.h). Right after the loss, unless the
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
#include <string>
#include <vector>

#include "run/power_loss_test_support.h"

namespace run::testing {
namespace {

namespace fs = std::filesystem;
using tables::testing::ReadBytes;

constexpr long kRecords = 6;
// Record 3's deletion flag and record 5's memo pointer are damaged: record 3
// is kept whole, its flag made a blank; record 5 becomes a placeholder.
constexpr long kFlagDamaged = 3;
constexpr long kMemoDamaged = 5;

constexpr const char* kBuildScript = R"PY(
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

// The records of a base through the engine; false when it cannot be read.
bool ReadBase(const std::string& dbf, std::vector<Record>* records) {
  std::string error;
  return ReadBase(dbf, records, &error);
}

class RepairCrashTest : public PowerLossModesTest {
 public:
  RepairCrashTest() : PowerLossModesTest(kBuildScript) {}

 protected:
  void Prepare() override {
    old_dbf_ = ReadBytes(Built() + "/AREA1/MESSAGES.DBF");
    old_dbt_ = ReadBytes(Built() + "/AREA1/MESSAGES.DBT");
    // A repair without a power loss: the base every state must end with.
    Fresh(Built());
    ASSERT_EQ(Run(kRepair, nullptr), 0) << Stderr();
    ASSERT_TRUE(ReadBase(Area() + "/MESSAGES.DBF", &repaired_));
    ASSERT_EQ(static_cast<long>(repaired_.size()), kRecords);
    // The placeholder keeps the record's header; its body says what was lost.
    ASSERT_EQ(Subject(repaired_[kMemoDamaged - 1].header), "OLD-" + std::to_string(kMemoDamaged));
    ASSERT_NE(repaired_[kMemoDamaged - 1].body.find("Record " + std::to_string(kMemoDamaged) +
                                                    " of this message base could not be read"),
              std::string::npos);
    ASSERT_EQ(Subject(repaired_[kFlagDamaged - 1].header), "OLD-" + std::to_string(kFlagDamaged));
  }

  std::string Area() const { return Root() + "/AREA1"; }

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

  // The state right after the loss, the clean repair, what it leaves.
  void CheckState(const std::string& what) {
    std::string problems = Check(false);
    if (!problems.empty()) problems = "after the power loss: " + problems;
    const int clean = Run(kRepair, nullptr);
    if (clean != 0) {
      problems += "the clean repair ended with " + std::to_string(clean) + ": " + Stderr() + "; ";
    }
    const std::string after = Check(true);
    if (!after.empty()) problems += "after the clean repair: " + after;
    if (!problems.empty()) Failed(what, problems);
    KeepState({"AREA1"});
  }

  static constexpr char kRepair[] = "--repair 1";
  std::string old_dbf_, old_dbt_;
  std::vector<Record> repaired_;
};

TEST_P(RepairCrashTest, OldOrRepairedBaseAtEveryPowerLoss) {
  const LossMode& mode = GetParam();
  const LossCounts counts = SweepPowerLosses({.built = Built(), .words = kRepair, .mode = mode},
                                             [&](const std::string& what) { CheckState(what); });
  const int unreadable = CheckKeptStates();
  std::printf(
      "[ repair crash runs ] %s: %d states, %d failed; %d bases read by python3-dbf and "
      "dbfread, %d unreadable\n",
      mode.title, counts.states, failed_states(), kept_bases(), unreadable);
  EXPECT_GT(counts.states, 0);
  EXPECT_EQ(failed_states(), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, RepairCrashTest, DiskModes(), LossModeName);

}  // namespace
}  // namespace run::testing
