// The L pass's groups under power losses, with another node at work on the
// base between the loss and the next run: an area of old records takes
// sixteen stored messages in groups of about five; the power goes at every
// flush, erase and rename of the run in turn (and at sampled writes), in each
// of the disk modes of the crash runs' driver (run/power_loss_test_support.h);
// then another node appends five records to the base as the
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

#include "platform/clock.h"
#include "platform/files.h"
#include "run/power_loss_test_support.h"
#include "transfer/stored_message.h"

namespace run::testing {
namespace {

namespace fs = std::filesystem;
using tables::testing::ReadBytes;

constexpr int kForeignRecords = 5;

constexpr const char* kBuildScript = R"PY(
sy = sysbuild.make_system(ROOT, areas=[dict(name='AREA1')])
sysbuild.make_base(sy.area_dir(1), [(('OLD%d' % n).encode().ljust(190), b'Old body %d\r\n' % n)
                                    for n in range(3)])
for n in range(1, 17):
    body = b'Message %d of the group test.\r' % n * (1 + n * 13 % 70)
    sy.write_msg(1, n, sysbuild.stored_message(subject='Group %d' % n, body=body))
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
  int lost = 0, twice = 0, garbage = 0, foreign_lost = 0, failed_runs = 0;
};

class LoadPowerLossTest : public PowerLossModesTest {
 public:
  LoadPowerLossTest() : PowerLossModesTest(kBuildScript) {}

 protected:
  void Prepare() override {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(Built() + "/AREA1")) {
      if (e.path().extension() == ".MSG") files.push_back(e.path());
    }
    for (const fs::path& p : files) {
      MessageRecord m = TransformStoredMessage(ReadBytes(p.string()), false);
      m.header.resize(kHeaderLength, ' ');
      messages_.push_back({m.header, m.body});
    }
    std::string error;
    ASSERT_TRUE(ReadBase(Built() + "/AREA1/MESSAGES.DBF", &old_, &error)) << error;
  }

  std::string Area() const { return Root() + "/AREA1"; }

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

  // After the power loss: the other node's appends, the clean run, the check.
  void AppendAndRecover(const std::string& what, Figures* figures) {
    ForeignAppend(Area() + "/MESSAGES.DBF", Area() + "/MESSAGES.DBT", kForeignRecords);
    const int clean = Run("L", nullptr, Clock);
    std::string problems;
    if (clean != 0) {
      ++figures->failed_runs;
      problems = "the clean run ended with " + std::to_string(clean) + ": " + Stderr() + "; ";
    }
    problems += Check(figures);
    if (!problems.empty()) Failed(what, problems);
    KeepState({"AREA1"});
  }

  // A group takes about five messages.
  static void Clock() {
    static SteppingClock clock(100);
    platform::SetClock(&clock);
  }

  std::vector<Record> messages_;
  std::vector<Record> old_;
};

TEST_P(LoadPowerLossTest, NoMessageLostTwiceOrGarbledWithAnotherNodeAfterTheLoss) {
  const LossMode& mode = GetParam();
  Figures figures;
  const LossCounts counts =
      SweepPowerLosses({.built = Built(), .words = "L", .mode = mode, .prepare = Clock},
                       [&](const std::string& what) { AppendAndRecover(what, &figures); });
  const int python_unreadable = CheckKeptStates();
  auto at = [&](platform::FaultKind kind) {
    return counts.by_kind.count(kind) ? counts.by_kind.at(kind) : 0;
  };
  EXPECT_GE(at(platform::FaultKind::kRename), 6);  // the record of three groups and more, twice
  std::printf(
      "[ load power loss ] %s: %d power losses (%d at flushes, %d at erases, %d at renames, %d "
      "at writes), each followed by %d records of another node: %d messages lost, %d twice, %d "
      "garbage records, %d states missing the other node's records, %d failed runs, %d states "
      "failed; %d bases read by python3-dbf and dbfread, %d unreadable\n",
      mode.title, counts.states, at(platform::FaultKind::kSync), at(platform::FaultKind::kErase),
      at(platform::FaultKind::kRename), at(platform::FaultKind::kWrite), kForeignRecords,
      figures.lost, figures.twice, figures.garbage, figures.foreign_lost,
      figures.failed_runs + counts.failed_runs, failed_states(), kept_bases(), python_unreadable);
  EXPECT_EQ(figures.lost + figures.twice + figures.garbage + figures.foreign_lost, 0);
  EXPECT_EQ(figures.failed_runs + counts.failed_runs, 0);
  EXPECT_EQ(failed_states(), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, LoadPowerLossTest, DiskModes(), LossModeName);

}  // namespace
}  // namespace run::testing
