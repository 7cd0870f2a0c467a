// The one driver of the tests that run the whole program under power losses:
// the modes of loss, the seed of each state, and the sweep that loses the
// power at every flush, erase and rename of a run in turn (and at a sample of
// its writes), each time on a fresh copy of a system, and hands each state to
// the test's checks; the states' bases kept for python3-dbf and dbfread.
//
// VADIZOD_CRASH_SEEDS (states per point, instead of each mode's own) and
// VADIZOD_CRASH_EVERY_WRITE (every write a point, not a sample) make the
// longer runs of scripts/crash_runs.sh.
#ifndef VADIZOD_RUN_POWER_LOSS_TEST_SUPPORT_H_
#define VADIZOD_RUN_POWER_LOSS_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "platform/doubles/faulty_files.h"
#include "platform/doubles/power_loss_files.h"
#include "run/run_test_support.h"
#include "tables/engine_test_support.h"

namespace run::testing {

// A mode of power loss: what becomes of unflushed data and unflushed names.
struct LossMode {
  const char* name;   // short, for test names and VADIZOD_CRASH_MODES
  const char* title;  // for the report
  platform::PowerLoss data;
  platform::NameLoss names;
  int seeds;  // states per point, unless VADIZOD_CRASH_SEEDS says
};

// The first four are the disk modes every harness runs: every unflushed write
// lost, torn at sector boundaries, strict POSIX (any subset of the unflushed
// 512-byte sectors, the unflushed name operations in any subset and order)
// and ext4's ordered mode (any subset of the unflushed 4 KB pages, the name
// operations as a prefix in their order). The last two split strict POSIX
// into its data part and its names part, for the longer sweeps.
inline constexpr LossMode kLossModes[] = {
    {"lost", "unflushed writes lost", platform::PowerLoss::kUnflushedLost,
     platform::NameLoss::kAllLand, 1},
    {"torn", "torn at sectors", platform::PowerLoss::kUnflushedTorn, platform::NameLoss::kAllLand,
     1},
    {"strict", "strict POSIX", platform::PowerLoss::kSectors,
     platform::NameLoss::kAnySubsetAnyOrder, 2},
    {"ext4", "ext4 ordered", platform::PowerLoss::kPages, platform::NameLoss::kPrefixInOrder, 2},
    {"sectors", "any sectors, names kept", platform::PowerLoss::kSectors,
     platform::NameLoss::kAllLand, 2},
    {"names", "names in any order, writes lost", platform::PowerLoss::kUnflushedLost,
     platform::NameLoss::kAnySubsetAnyOrder, 2},
};
inline constexpr int kDiskModes = 4;
// The disk modes as the values of a parameterised test.
inline auto DiskModes() { return ::testing::ValuesIn(kLossModes, kLossModes + kDiskModes); }
inline std::string LossModeName(const ::testing::TestParamInfo<LossMode>& info) {
  return info.param.name;
}
inline void PrintTo(const LossMode& mode, std::ostream* out) { *out << mode.title; }

inline const LossMode& LossModeNamed(const std::string& name) {
  for (const LossMode& mode : kLossModes) {
    if (name == mode.name) return mode;
  }
  ADD_FAILURE() << "no mode of power loss called " << name;
  return kLossModes[0];
}

// A mode that chooses nothing at random (every unflushed write lost, every
// name landed) has one state per point.
inline bool ChoosesAtRandom(const LossMode& mode) {
  return mode.data != platform::PowerLoss::kUnflushedLost ||
         mode.names != platform::NameLoss::kAllLand;
}

// The seed of the seed-th state (from 1) at the nth call of kind.
inline uint32_t LossSeed(platform::FaultKind kind, int nth, int seed) {
  return static_cast<uint32_t>(nth * 7919 + seed + 104729 * static_cast<int>(kind));
}

// The calls where power goes, in the order a sweep takes them.
inline constexpr platform::FaultKind kLossKinds[] = {
    platform::FaultKind::kSync, platform::FaultKind::kErase, platform::FaultKind::kRename,
    platform::FaultKind::kWrite};
// Writes are many: a sweep takes about this many of them, evenly spread.
inline constexpr int kWriteSamples = 12;
inline constexpr int kRunTimeoutMs = 10000;
inline constexpr int kShownFailures = 8;

inline int EnvNumber(const char* name, int otherwise) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::atoi(value) : otherwise;
}

// One sweep: the words of a run on a copy of the system at built (a system
// root), in a mode; prepare runs in the child before the program (a clock).
struct LossSweep {
  std::string built;
  std::string words;
  LossMode mode;
  std::vector<platform::FaultKind> kinds{std::begin(kLossKinds), std::end(kLossKinds)};
  bool flushes_ignored = false;  // the control: no flush makes anything durable
  std::function<void()> prepare{};
};

// What a sweep did.
struct LossCounts {
  int states = 0;  // runs the power went in
  std::map<platform::FaultKind, int> by_kind;
  int failed_runs = 0;  // runs that ended before the point, with another status than 0
};

// Every base of every state directory under STATES read by python3-dbf and
// by dbfread: the same records, as many as the count.
inline constexpr const char* kKeptStatesCheck = R"PY(
import glob
bad = []
bases = sorted(glob.glob(os.path.join(STATES, '*', '*', 'MESSAGES.DBF')))
for base in bases:
    try:
        a = [(r['HEADER'], r['BODY'], r['_deleted']) for r in sysbuild.read_table(base)]
        b = [(r['HEADER'], r['BODY'], r['_deleted']) for r in sysbuild.read_table_dbf(base)]
        count = int.from_bytes(open(base, 'rb').read()[4:8], 'little')
        if a != b or len(a) != count:
            bad.append(base)
    except Exception as e:
        import traceback
        bad.append('%s: %s' % (base, traceback.format_exc()[-600:]))
print('%d bases, %d unreadable' % (len(bases), len(bad)))
for b in bad[:5]:
    print(b)
)PY";

// The fixture of a harness: the copy of the system each run works on
// (Root()), the sweep, the states kept, the failures shown.
class PowerLossRunsTest : public ChildRunsTest {
 protected:
  // The system of the harness made once per test by build_script (Python run
  // with ROOT naming Built(), sysbuild at hand), unless none is given.
  explicit PowerLossRunsTest(const char* build_script = nullptr) : build_script_(build_script) {}
  void SetUp() override {
    ChildRunsTest::SetUp();
    if (IsSkipped()) return;
    if (build_script_ != nullptr) RunScript(built_, {{"ROOT", Built()}}, build_script_);
    Prepare();
  }
  // What the test takes of the system built, before the sweeps.
  virtual void Prepare() {}

  std::string Built() const { return built_ / "sys"; }
  std::string Root() const { return run_dir_ / "sys"; }
  std::string Kept() const { return run_dir_ / ".kept"; }
  std::string Stderr() const { return tables::testing::ReadBytes(run_dir_ / "stderr"); }

  // A fresh copy of the system at built in Root().
  void Fresh(const std::string& built) {
    std::filesystem::remove_all(Root());
    std::filesystem::remove_all(Kept());
    std::filesystem::copy(built, Root(), std::filesystem::copy_options::recursive);
  }

  // One run of the words on Root(); with power_loss, that file system is in
  // place. The exit status (platform::kPowerLossExit when the power went), -1
  // when the run hung or died.
  int Run(const std::string& words, platform::PowerLossFileSystem* power_loss,
          const std::function<void()>& prepare = {}) {
    for (int i = 0; i < platform::kFaultKinds; ++i) shared_[i] = 0;
    platform::ChildOutcome outcome =
        RunProgramInChild(Root(), words, "", run_dir_ / "stderr", kRunTimeoutMs, [&] {
          if (prepare) prepare();
          if (power_loss != nullptr) {
            power_loss->CountCallsInto(shared_);
            platform::SetFs(power_loss);
          }
        });
    return outcome.exited ? outcome.status : -1;
  }

  // The calls of each kind in a run of the sweep without a power loss.
  std::map<platform::FaultKind, int> CountPoints(const LossSweep& sweep) {
    Fresh(sweep.built);
    platform::PowerLossFileSystem counting;
    EXPECT_EQ(Run(sweep.words, &counting, sweep.prepare), 0) << Stderr();
    std::map<platform::FaultKind, int> calls;
    for (platform::FaultKind kind : kLossKinds) calls[kind] = shared_[static_cast<int>(kind)];
    return calls;
  }

  // For each point of the sweep's run and each of the mode's states there: a
  // fresh copy, the run with the power lost at the point, and, when the power
  // went (a run may make fewer calls of a kind), state(what) with what naming
  // the state for the test's report. A run that ended before its point must
  // end with 0.
  LossCounts SweepPowerLosses(const LossSweep& sweep,
                              const std::function<void(const std::string& what)>& state) {
    const std::map<platform::FaultKind, int> calls = CountPoints(sweep);
    const int seeds =
        ChoosesAtRandom(sweep.mode) ? EnvNumber("VADIZOD_CRASH_SEEDS", sweep.mode.seeds) : 1;
    const bool every_write = EnvNumber("VADIZOD_CRASH_EVERY_WRITE", 0) != 0;
    LossCounts counts;
    for (platform::FaultKind kind : sweep.kinds) {
      const int count = calls.at(kind);
      const int step = kind == platform::FaultKind::kWrite && !every_write
                           ? std::max(1, count / kWriteSamples)
                           : 1;
      for (int nth = 1; nth <= count; nth += step) {
        for (int seed = 1; seed <= seeds; ++seed) {
          const uint32_t chosen = ChoosesAtRandom(sweep.mode) ? LossSeed(kind, nth, seed) : 0;
          Fresh(sweep.built);
          platform::PowerLossFileSystem power_loss;
          power_loss.Arm(kind, nth, sweep.mode.data, chosen, sweep.mode.names);
          power_loss.KeepRemovedFilesIn(Kept());
          power_loss.DescribeLossIn(run_dir_ / "loss");
          power_loss.IgnoreFlushes(sweep.flushes_ignored);
          std::filesystem::remove(run_dir_ / "loss");
          const std::string what = sweep.words + ", " + sweep.mode.title + ", power lost at " +
                                   platform::FaultKindName(kind) + " " + std::to_string(nth) +
                                   ", seed " + std::to_string(chosen) + ": ";
          const int status = Run(sweep.words, &power_loss, sweep.prepare);
          if (status != platform::kPowerLossExit) {
            if (status != 0) {
              ++counts.failed_runs;
              Failed(what, "the run ended with " + std::to_string(status) + ": " + Stderr());
            }
            continue;
          }
          ++counts.states;
          ++counts.by_kind[kind];
          state(what);
        }
      }
    }
    return counts;
  }

  // A state that broke something: counted, and the first few shown whole,
  // with what the power loss did.
  void Failed(const std::string& what, const std::string& problems) {
    if (++failed_states_ > kShownFailures) return;
    ADD_FAILURE() << what << problems << "\n  the power loss: "
                  << tables::testing::ReadBytes(run_dir_ / "loss").substr(0, 3000);
  }
  int failed_states() const { return failed_states_; }

  // Keeps the bases of the areas (directories under Root()) for the check by
  // python3-dbf and dbfread.
  void KeepState(const std::vector<std::string>& areas) {
    const std::string to = states_ / std::to_string(++kept_states_);
    for (const std::string& area : areas) {
      std::filesystem::create_directories(to + "/" + area);
      for (const char* name : {"MESSAGES.DBF", "MESSAGES.DBT"}) {
        const std::string from = Root() + "/" + area + "/" + name;
        if (!std::filesystem::exists(from)) continue;
        std::filesystem::copy_file(from, to + "/" + area + "/" + name);
        kept_bases_ += std::string(name) == "MESSAGES.DBF";
      }
    }
  }
  // Starts afresh: no state kept, no failure counted.
  void ForgetStates() {
    for (const auto& e : std::filesystem::directory_iterator(states_.path())) {
      std::filesystem::remove_all(e.path());
    }
    kept_states_ = kept_bases_ = failed_states_ = 0;
  }
  int kept_bases() const { return kept_bases_; }
  // The bases kept that python3-dbf or dbfread cannot read: none may be, and
  // every base kept must have been read.
  int CheckKeptStates() {
    const std::string report = RunScript(run_dir_, {{"STATES", states_.path()}}, kKeptStatesCheck);
    int bases = -1, unreadable = -1;
    std::sscanf(report.c_str(), "%d bases, %d unreadable", &bases, &unreadable);
    EXPECT_EQ(bases, kept_bases_) << report;
    EXPECT_EQ(unreadable, 0) << report;
    return unreadable;
  }

  tables::testing::TempDir run_dir_;

 private:
  const char* build_script_;
  tables::testing::TempDir built_;
  tables::testing::TempDir states_;
  int kept_states_ = 0;
  int kept_bases_ = 0;
  int failed_states_ = 0;
};

// A harness run in each disk mode, its parameter.
class PowerLossModesTest : public PowerLossRunsTest,
                           public ::testing::WithParamInterface<LossMode> {
 protected:
  using PowerLossRunsTest::PowerLossRunsTest;
};

}  // namespace run::testing

#endif  // VADIZOD_RUN_POWER_LOSS_TEST_SUPPORT_H_
