// The L pass's groups under power losses, with another node at work on the
// base between the loss and the next run: an area of old records takes
// sixteen stored messages in groups of about five; the power goes at every
// flush, erase and rename of the run in turn (and at sampled writes), once
// with every write since a file's last flush lost and once torn at sector
// boundaries; then another node appends five records to the base as the
// disk holds it (as a program of the system does: the count and the memo
// file's next-free number trusted as they stand), and a clean L pass
// follows. Afterwards the old records come first, every stored message is in
// the base exactly once, the other node's five records are there once each,
// in order, and no other record is: none lost, none twice, no garbage; no
// stored message and no group record is left; every base reads the same
// through python3-dbf and dbfread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "library/run_context.h"
#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/doubles/power_loss_files.h"
#include "platform/files.h"
#include "platform/program.h"
#include "run/run_test_support.h"
#include "run/startup.h"
#include "tables/engine_test_support.h"
#include "tables/table_engine.h"
#include "transfer/stored_message.h"

namespace {

using run::testing::ReadBase;
using run::testing::Record;
using run::testing::RunProgramInChild;
using run::testing::SteppingClock;

namespace fs = std::filesystem;
using platform::FaultKind;
using platform::NameLoss;
using platform::PowerLoss;
using tables::testing::ReadBytes;

constexpr int kRunTimeoutMs = 10000;
constexpr int kWriteSamples = 12;
constexpr int kForeignRecords = 5;

constexpr const char* kBuildScript = R"PY(
import os, sys
sys.path.insert(0, os.path.join(SOURCE, 'tests'))
import sysbuild
sy = sysbuild.make_system(ROOT, areas=[dict(name='AREA1')])
sysbuild.make_base(sy.area_dir(1), [(('OLD%d' % n).encode().ljust(190), b'Old body %d\r\n' % n)
                                    for n in range(3)])
for n in range(1, 17):
    body = b'Message %d of the group test.\r' % n * (1 + n * 13 % 70)
    sy.write_msg(1, n, sysbuild.stored_message(subject='Group %d' % n, body=body))
)PY";

constexpr const char* kPythonCheck = R"PY(
import glob, os, sys
sys.path.insert(0, os.path.join(SOURCE, 'tests'))
import sysbuild
bases = sorted(glob.glob(os.path.join(STATES, '*', 'MESSAGES.DBF')))
bad = []
for base in bases:
    try:
        a = [(r['HEADER'], r['BODY'], r['_deleted']) for r in sysbuild.read_table(base)]
        b = [(r['HEADER'], r['BODY'], r['_deleted']) for r in sysbuild.read_table_dbf(base)]
        count = int.from_bytes(open(base, 'rb').read()[4:8], 'little')
        if a != b or len(a) != count:
            bad.append(base)
    except Exception as e:
        bad.append('%s: %s' % (base, e))
print('%d bases' % len(bases))
for b in bad:
    print(b)
)PY";

std::string ForeignHeader(int n) {
  std::string text = "Foreign node record " + std::to_string(n);
  return text + std::string(190 - text.size(), '\0');
}
std::string ForeignBody(int n) { return "Body of foreign record " + std::to_string(n) + "\r\n"; }

uint32_t Le32(const std::string& bytes, size_t at) {
  return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8 |
         static_cast<unsigned char>(bytes[at + 2]) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}
std::string PutLe32(uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
          static_cast<char>(v >> 24)};
}

// Another node's appends, as a program of the system makes them: memo at
// the next-free block the memo file names, the record at the count the table
// names, then the two numbers.
void ForeignAppend(const std::string& dbf_path, const std::string& dbt_path, int records) {
  platform::FileSystem& host = platform::HostFs();
  platform::Handle dbf, dbt;
  ASSERT_EQ(host.Open(dbf_path, platform::OpenMode::kReadWrite, &dbf), platform::kDosOk);
  ASSERT_EQ(host.Open(dbt_path, platform::OpenMode::kReadWrite, &dbt), platform::kDosOk);
  for (int n = 0; n < records; ++n) {
    std::string head(32, '\0'), block0(4, '\0');
    host.ReadAt(dbf, 0, head.data(), head.size());
    host.ReadAt(dbt, 0, block0.data(), block0.size());
    const uint32_t count = Le32(head, 4);
    const uint32_t header_len = Le32(head, 8) & 0xffff, record_len = Le32(head, 10) & 0xffff;
    const uint32_t next_free = std::max<uint32_t>(1, Le32(block0, 0));
    std::string memo = ForeignBody(n) + "\x1a\x1a";
    memo.resize((memo.size() + 511) / 512 * 512, '\0');
    host.WriteAt(dbt, int64_t{next_free} * 512, memo.data(), memo.size());
    const std::string free_bytes = PutLe32(next_free + static_cast<uint32_t>(memo.size() / 512));
    host.WriteAt(dbt, 0, free_bytes.data(), free_bytes.size());
    char pointer[11];
    std::snprintf(pointer, sizeof pointer, "%10u", next_free);
    std::string record = " " + ForeignHeader(n) + pointer + "\x1a";
    ASSERT_EQ(record.size(), record_len + 1);
    host.WriteAt(dbf, int64_t{header_len} + int64_t{count} * record_len, record.data(),
                 record.size());
    const std::string count_bytes = PutLe32(count + 1);
    host.WriteAt(dbf, 4, count_bytes.data(), count_bytes.size());
  }
  host.Close(dbt);
  host.Close(dbf);
}

struct Figures {
  int losses = 0;
  std::map<FaultKind, int> by_kind;
  int lost = 0, twice = 0, garbage = 0, foreign_lost = 0, failed_runs = 0;
};

class LoadPowerLossTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::ChildProcessesAvailable()) {
      GTEST_SKIP() << "each run is a forked child of the test, and this host cannot fork";
    }
    shared_ = platform::SharedCounters();
    tables::testing::RunPython(template_, std::string("SOURCE = '") + VADIZOD_SOURCE_DIR +
                                              "'\nROOT = '" + (template_ / "sys") + "'\n" +
                                              kBuildScript);
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(template_ / "sys/AREA1")) {
      if (e.path().extension() == ".MSG") files.push_back(e.path());
    }
    for (const fs::path& p : files) {
      MessageRecord m = TransformStoredMessage(ReadBytes(p.string()), false);
      m.header.resize(kHeaderLength, ' ');
      messages_.push_back({m.header, m.body});
    }
    std::string error;
    ASSERT_TRUE(ReadBase(template_ / "sys/AREA1/MESSAGES.DBF", &old_, &error)) << error;
  }

  std::string Area() const { return run_dir_ / "sys/AREA1"; }
  void Fresh() {
    fs::remove_all(run_dir_ / "sys");
    fs::remove_all(run_dir_ / ".kept");
    fs::copy(template_ / "sys", run_dir_ / "sys", fs::copy_options::recursive);
  }

  int RunLoad(platform::PowerLossFileSystem* power_loss) {
    const std::string root = run_dir_ / "sys";
    for (int i = 0; i < platform::kFaultKinds; ++i) shared_[i] = 0;
    platform::ChildOutcome outcome =
        RunProgramInChild(root, "L", "", run_dir_ / "stderr", kRunTimeoutMs, [&] {
          static SteppingClock clock(100);  // a group takes about five messages
          platform::SetClock(&clock);
          if (power_loss != nullptr) {
            power_loss->CountCallsInto(shared_);
            platform::SetFs(power_loss);
          }
        });
    return outcome.exited ? outcome.status : -1;
  }

  // What the base and the area break after the clean run.
  std::string Check(Figures* figures) {
    std::vector<Record> records;
    std::string error;
    if (!ReadBase(Area() + "/MESSAGES.DBF", &records, &error)) return "base unreadable; ";
    std::string problems;
    if (records.size() < old_.size() || !std::equal(old_.begin(), old_.end(), records.begin())) {
      problems += "old records changed; ";
    }
    std::vector<Record> foreign;
    for (int n = 0; n < kForeignRecords; ++n) foreign.push_back({ForeignHeader(n), ForeignBody(n)});
    std::vector<Record> foreign_seen;
    std::map<size_t, int> seen;
    for (size_t i = std::min(old_.size(), records.size()); i < records.size(); ++i) {
      const Record& r = records[i];
      auto mine = std::find(messages_.begin(), messages_.end(), r);
      if (mine != messages_.end()) {
        ++seen[static_cast<size_t>(mine - messages_.begin())];
      } else if (std::find(foreign.begin(), foreign.end(), r) != foreign.end()) {
        foreign_seen.push_back(r);
      } else {
        problems += "record " + std::to_string(i + 1) + " is none of the messages; ";
        ++figures->garbage;
      }
    }
    for (size_t m = 0; m < messages_.size(); ++m) {
      if (seen[m] == 0) {
        problems += "message " + std::to_string(m + 1) + " lost; ";
        ++figures->lost;
      } else if (seen[m] > 1) {
        problems += "message " + std::to_string(m + 1) + " twice; ";
        figures->twice += seen[m] - 1;
      }
    }
    if (foreign_seen != foreign) {
      problems += "the other node's records are not all there once, in order; ";
      ++figures->foreign_lost;
    }
    for (const auto& e : fs::directory_iterator(Area())) {
      const std::string name = e.path().filename().string();
      if (e.path().extension() == ".MSG" || name.rfind("VZLOAD.", 0) == 0)
        problems += name + " left; ";
    }
    return problems;
  }

  void LoseAndRecover(FaultKind kind, int nth, PowerLoss loss, uint32_t seed, Figures* figures,
                      NameLoss names = NameLoss::kAllLand) {
    Fresh();
    platform::PowerLossFileSystem power_loss;
    power_loss.Arm(kind, nth, loss, seed, names);
    power_loss.KeepRemovedFilesIn(run_dir_ / ".kept");
    const char* mode = loss == PowerLoss::kUnflushedTorn ? " torn"
                       : loss == PowerLoss::kSectors     ? " strict POSIX"
                       : loss == PowerLoss::kPages       ? " ext4 ordered"
                                                         : "";
    const std::string what = std::string("power lost at ") + platform::FaultKindName(kind) + " " +
                             std::to_string(nth) + mode + " seed " + std::to_string(seed) + ": ";
    const int status = RunLoad(&power_loss);
    if (status != platform::kPowerLossExit) {
      EXPECT_EQ(status, 0) << what << ReadBytes(run_dir_ / "stderr");
      return;
    }
    ++figures->losses;
    ++figures->by_kind[kind];
    ForeignAppend(Area() + "/MESSAGES.DBF", Area() + "/MESSAGES.DBT", kForeignRecords);
    const int clean = RunLoad(nullptr);
    if (clean != 0) ++figures->failed_runs;
    EXPECT_EQ(clean, 0) << what << ReadBytes(run_dir_ / "stderr");
    EXPECT_EQ(Check(figures), "") << what;
    const std::string to = states_ / std::to_string(++kept_states_);
    fs::create_directories(to);
    for (const char* name : {"MESSAGES.DBF", "MESSAGES.DBT"}) {
      fs::copy_file(Area() + "/" + name, to + "/" + name);
    }
  }

  tables::testing::TempDir template_;
  tables::testing::TempDir run_dir_;
  tables::testing::TempDir states_;
  std::vector<Record> messages_;
  std::vector<Record> old_;
  int kept_states_ = 0;
  int* shared_ = nullptr;
};

TEST_F(LoadPowerLossTest, NoMessageLostTwiceOrGarbledWithAnotherNodeAfterTheLoss) {
  Fresh();
  platform::PowerLossFileSystem counting;
  ASSERT_EQ(RunLoad(&counting), 0) << ReadBytes(run_dir_ / "stderr");
  std::map<FaultKind, int> calls;
  for (FaultKind kind :
       {FaultKind::kSync, FaultKind::kErase, FaultKind::kRename, FaultKind::kWrite}) {
    calls[kind] = shared_[static_cast<int>(kind)];
  }
  EXPECT_GE(calls[FaultKind::kRename], 6);  // the group record of three groups and more, twice
  Figures figures;
  for (const auto& [kind, count] : calls) {
    const int step = kind == FaultKind::kWrite ? std::max(1, count / kWriteSamples) : 1;
    for (int nth = 1; nth <= count; nth += step) {
      LoseAndRecover(kind, nth, PowerLoss::kUnflushedLost, 0, &figures);
      LoseAndRecover(kind, nth, PowerLoss::kUnflushedTorn, static_cast<uint32_t>(nth * 7919 + 1),
                     &figures);
      // The models disks have: any subset of the unflushed sectors and names
      // (strict POSIX), or of the pages with the names in their order (ext4).
      LoseAndRecover(kind, nth, PowerLoss::kSectors, static_cast<uint32_t>(nth * 104729 + 3),
                     &figures, NameLoss::kAnySubsetAnyOrder);
      LoseAndRecover(kind, nth, PowerLoss::kPages, static_cast<uint32_t>(nth * 15485863 + 5),
                     &figures, NameLoss::kPrefixInOrder);
    }
  }
  const std::string out = tables::testing::RunPython(
      run_dir_, std::string("SOURCE = '") + VADIZOD_SOURCE_DIR + "'\nSTATES = '" + states_.path() +
                    "'\n" + kPythonCheck);
  EXPECT_EQ(out, std::to_string(kept_states_) + " bases\n");
  std::printf(
      "[ load power loss ] %d power losses (%d at flushes, %d at erases, %d at renames, %d at "
      "writes), each followed by %d records of another node: %d messages lost, %d twice, %d "
      "garbage records, %d states missing the other node's records, %d failed runs; %d states "
      "read by python3-dbf and dbfread\n",
      figures.losses, figures.by_kind[FaultKind::kSync], figures.by_kind[FaultKind::kErase],
      figures.by_kind[FaultKind::kRename], figures.by_kind[FaultKind::kWrite], kForeignRecords,
      figures.lost, figures.twice, figures.garbage, figures.foreign_lost, figures.failed_runs,
      kept_states_);
  EXPECT_EQ(figures.lost + figures.twice + figures.garbage + figures.foreign_lost, 0);
}

}  // namespace
