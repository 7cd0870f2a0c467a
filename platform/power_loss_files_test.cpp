// The power-losing file system: what a file holds after the power goes at a
// flush, an erase, a rename or a write, in both kinds of loss.
#include "platform/power_loss_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "platform/child_process.h"
#include "platform/host_command.h"

namespace platform {
namespace {

// Checks what is left on the host's disk once the simulated power has gone. As the loss exits the
// process, each scenario runs in a forked child over a temporary directory, and the parent then
// reads the files back with plain streams. Files made by Write before the fork have no record in
// the file system under test, so they count as flushed content. A child that reaches its end
// returns 0, so the status kPowerLossExit shows that the power went.
class PowerLossTest : public ::testing::Test {
 protected:
  PowerLossTest() : dir_(MakeTempDirectory("vadizod_power_")) {}
  ~PowerLossTest() override { std::filesystem::remove_all(dir_); }
  void SetUp() override {
    if (!ChildProcessesAvailable()) {
      GTEST_SKIP() << "each power loss ends a forked child of the test, and this host cannot fork";
    }
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  // Runs body in a child with the file system armed; returns the exit status.
  int RunArmed(FaultKind kind, int nth, PowerLoss loss, uint32_t seed,
               const std::function<void(FileSystem&)>& body) {
    ChildOutcome outcome = RunInChild(dir_, "", "", 10000, [&] {
      PowerLossFileSystem fs;
      fs.Arm(kind, nth, loss, seed);
      body(fs);
      return 0;
    });
    // A child that did not exit by itself gives -1, which differs from kPowerLossExit.
    return outcome.exited ? outcome.status : -1;
  }
  static void Put(FileSystem& fs, Handle h, int64_t offset, const std::string& bytes) {
    ASSERT_TRUE(fs.WriteAt(h, offset, bytes.data(), bytes.size()));
  }

  std::string dir_;
};

TEST_F(PowerLossTest, WritesSinceTheLastFlushAreLostAndNamesStayChanged) {
  Write("old", "old content");
  Write("gone", "x");
  Write("moved", "y");
  const int status =
      RunArmed(FaultKind::kErase, 1, PowerLoss::kUnflushedLost, 1, [&](FileSystem& fs) {
        Handle a, b, old;
        fs.Create(Path("a"), &a);
        Put(fs, a, 0, "flushed");
        fs.SyncData(a);
        Put(fs, a, 7, " and lost");
        // Overwrites flushed bytes: the undo puts "flushed" back, then undoing the append cuts the
        // file from 16 bytes to 7.
        Put(fs, a, 0, "FLUSHED");
        fs.Create(Path("b"), &b);
        Put(fs, b, 0, "never flushed");
        fs.Open(Path("old"), OpenMode::kReadWrite, &old);
        Put(fs, old, 0, "new");
        // Undone before the write above it: " content" returns at offset 3, making 11 bytes again,
        // then "old" goes back over "new".
        fs.Truncate(old, 3);
        fs.Rename(Path("moved"), Path("renamed"));
        fs.Erase(Path("gone"));  // the power goes here
        Put(fs, a, 0, "never reached");
      });
  EXPECT_EQ(status, kPowerLossExit);
  EXPECT_EQ(Read("a"), "flushed");
  EXPECT_TRUE(std::filesystem::exists(Path("b")));  // created: stays
  // The creation stays, but the one write found a size of 0 and is cut away.
  EXPECT_EQ(Read("b"), "");
  EXPECT_EQ(Read("old"), "old content");
  EXPECT_FALSE(std::filesystem::exists(Path("gone")));
  EXPECT_FALSE(std::filesystem::exists(Path("moved")));
  EXPECT_EQ(Read("renamed"), "y");
}

TEST_F(PowerLossTest, ARenamedFileComesBackUnderItsNewName) {
  // The flush before the rename is call 1, the one after it call 2.
  const int status =
      RunArmed(FaultKind::kSync, 2, PowerLoss::kUnflushedLost, 1, [&](FileSystem& fs) {
        Handle h;
        fs.Create(Path("TEMP"), &h);
        Put(fs, h, 0, "whole");
        fs.Sync(h);
        fs.Close(h);
        fs.Rename(Path("TEMP"), Path("BASE"));
        fs.Open(Path("BASE"), OpenMode::kReadWrite, &h);
        // Recorded with an old size of 5, so the undo cuts BASE back to "whole".
        Put(fs, h, 5, " and more");
        fs.Sync(h);  // the power goes before this flush
      });
  EXPECT_EQ(status, kPowerLossExit);
  EXPECT_EQ(Read("BASE"), "whole");
  EXPECT_FALSE(std::filesystem::exists(Path("TEMP")));
}

TEST_F(PowerLossTest, FlushesIgnoredLoseEverything) {
  ChildOutcome outcome = RunInChild(dir_, "", "", 10000, [&] {
    PowerLossFileSystem fs;
    fs.Arm(FaultKind::kErase, 1, PowerLoss::kUnflushedLost, 1);
    fs.IgnoreFlushes(true);
    Handle h;
    fs.Create(Path("a"), &h);
    Put(fs, h, 0, "flushed, they say");
    // Reports success but leaves the write recorded, so the loss at the erase cuts the file back
    // to 0 bytes.
    fs.SyncData(h);
    fs.Erase(Path("nothing"));  // an erase that fails is a point too
    return 0;
  });
  EXPECT_EQ(outcome.status, kPowerLossExit);
  EXPECT_EQ(Read("a"), "");
}

// Torn: every byte after the loss is the flushed one, the one last written
// there, or a zero of a hole; over many seeds the
// file ends short, long and in between.
TEST_F(PowerLossTest, TornWritesKeepWholeSectorsAtRandom) {
  // 700 bytes end inside the second sector, so Tear handles the first 512 bytes apart from the
  // tail.
  const std::string flushed(700, 'f');
  std::set<int64_t> sizes;
  int mixed = 0;
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    Write("t", "");
    const int status =
        RunArmed(FaultKind::kSync, 2, PowerLoss::kUnflushedTorn, seed, [&](FileSystem& fs) {
          Handle h;
          fs.Open(Path("t"), OpenMode::kReadWrite, &h);
          Put(fs, h, 0, flushed);
          fs.SyncData(h);
          // These writes run on from 600 to 3400, the first of them over the last 100 flushed
          // bytes.
          for (int i = 0; i < 4; ++i)
            Put(fs, h, 600 + 700 * i, std::string(700, static_cast<char>('a' + i)));
          // Touches the first sector alone, whose fate is drawn separately from the tail's.
          Put(fs, h, 4, "HEAD");
          fs.SyncData(h);  // the power goes here
        });
    ASSERT_EQ(status, kPowerLossExit);
    const std::string got = Read("t");
    sizes.insert(static_cast<int64_t>(got.size()));
    // The file had grown before the loss, so no draw leaves it shorter than the flushed 700 bytes.
    ASSERT_GE(got.size(), flushed.size());
    bool new_byte = false, old_byte = false;
    for (size_t i = 0; i < got.size(); ++i) {
      const char c = got[i];
      const bool ok = c == '\0' || (i < 700 && c == 'f') ||
                      (i >= 4 && i < 8 && c == "HEAD"[i - 4]) ||
                      (i >= 600 && c == static_cast<char>('a' + (i - 600) / 700));
      ASSERT_TRUE(ok) << "seed " << seed << " byte " << i;
      if (i >= 600 && c != '\0' && c != 'f') new_byte = true;
      if (i < 700 && c == 'f') old_byte = true;
    }
    mixed += new_byte && old_byte;
  }
  // The possible sizes are 700, 1024, 1536, 2048, 2560, 3072 and 3400; the 40 seeds must reach at
  // least four of them.
  EXPECT_GE(sizes.size(), 4u);
  EXPECT_GE(mixed, 5);
}

}  // namespace
}  // namespace platform
