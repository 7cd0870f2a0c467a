// The power-losing file system: what a file holds after the power goes at a
// flush, an erase, a rename or a write, in each mode of data, and which names
// a directory holds in each mode of names.
#include "platform/doubles/power_loss_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/host_command.h"

namespace platform {
namespace {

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
               const std::function<void(FileSystem&)>& body, NameLoss names = NameLoss::kAllLand) {
    ChildOutcome outcome = RunInChild(dir_, "", "", 10000, [&] {
      PowerLossFileSystem fs;
      fs.Arm(kind, nth, loss, seed, names);
      fs.KeepRemovedFilesIn(Path(".kept"));
      fs.DescribeLossIn(Path(".loss"));
      body(fs);
      return 0;
    });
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
        Put(fs, a, 0, "FLUSHED");
        fs.Create(Path("b"), &b);
        Put(fs, b, 0, "never flushed");
        fs.Open(Path("old"), OpenMode::kReadWrite, &old);
        Put(fs, old, 0, "new");
        fs.Truncate(old, 3);
        fs.Rename(Path("moved"), Path("renamed"));
        fs.Erase(Path("gone"));  // the power goes here
        Put(fs, a, 0, "never reached");
      });
  EXPECT_EQ(status, kPowerLossExit);
  EXPECT_EQ(Read("a"), "flushed");
  EXPECT_TRUE(std::filesystem::exists(Path("b")));  // created: stays
  EXPECT_EQ(Read("b"), "");
  EXPECT_EQ(Read("old"), "old content");
  EXPECT_FALSE(std::filesystem::exists(Path("gone")));
  EXPECT_FALSE(std::filesystem::exists(Path("moved")));
  EXPECT_EQ(Read("renamed"), "y");
}

TEST_F(PowerLossTest, ARenamedFileComesBackUnderItsNewName) {
  const int status =
      RunArmed(FaultKind::kSync, 2, PowerLoss::kUnflushedLost, 1, [&](FileSystem& fs) {
        Handle h;
        fs.Create(Path("TEMP"), &h);
        Put(fs, h, 0, "whole");
        fs.Sync(h);
        fs.Close(h);
        fs.Rename(Path("TEMP"), Path("BASE"));
        fs.Open(Path("BASE"), OpenMode::kReadWrite, &h);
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
          for (int i = 0; i < 4; ++i)
            Put(fs, h, 600 + 700 * i, std::string(700, static_cast<char>('a' + i)));
          Put(fs, h, 4, "HEAD");
          fs.SyncData(h);  // the power goes here
        });
    ASSERT_EQ(status, kPowerLossExit);
    const std::string got = Read("t");
    sizes.insert(static_cast<int64_t>(got.size()));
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
  EXPECT_GE(sizes.size(), 4u);
  EXPECT_GE(mixed, 5);
}

// Any subset of the unflushed sectors (or pages) lands: each unit of the
// file holds wholly its flushed or its last bytes, on its own, and the size
// lands or not on its own; growth that did not land reads as zeros. Over the
// seeds a unit lands while an earlier one does not, both sizes are seen, and
// in sectors a page is seen half old, half new.
struct DataModeCase {
  PowerLoss loss;
  int64_t unit;
  bool page_mixed;  // a 4 KB page seen with old and new sectors
};

TEST_F(PowerLossTest, AnySubsetOfTheUnflushedSectorsOrPagesLands) {
  const DataModeCase cases[] = {{PowerLoss::kSectors, 512, true}, {PowerLoss::kPages, 4096, false}};
  for (const DataModeCase& c : cases) {
    SCOPED_TRACE(c.unit);
    const size_t unit = static_cast<size_t>(c.unit);
    const std::string flushed(8192, 'f');
    std::string last = flushed;
    for (size_t at = 512; at < 8192 + 4096; at += 512) {
      last.resize(std::max(last.size(), at + 512), '\0');
      last.replace(at, 512, 512, static_cast<char>('a' + at / 512 % 20));
    }
    std::set<size_t> sizes;
    bool later_without_earlier = false, page_mixed = false;
    for (uint32_t seed = 1; seed <= 40; ++seed) {
      Write("t", "");
      const int status = RunArmed(FaultKind::kSync, 2, c.loss, seed, [&](FileSystem& fs) {
        Handle h;
        fs.Open(Path("t"), OpenMode::kReadWrite, &h);
        Put(fs, h, 0, flushed);
        fs.SyncData(h);
        for (size_t at = 512; at < last.size(); at += 512) Put(fs, h, at, last.substr(at, 512));
        fs.SyncData(h);  // the power goes here
      });
      ASSERT_EQ(status, kPowerLossExit);
      const std::string got = Read("t");
      ASSERT_TRUE(got.size() == flushed.size() || got.size() == last.size()) << got.size();
      sizes.insert(got.size());
      std::vector<bool> landed;
      for (size_t at = 0; at < got.size(); at += unit) {
        const std::string old_unit =
            at < flushed.size() ? flushed.substr(at, unit) : std::string(unit, '\0');
        const std::string new_unit = last.substr(at, unit);
        const std::string unit_got = got.substr(at, unit);
        ASSERT_TRUE(unit_got == old_unit || unit_got == new_unit)
            << "seed " << seed << " at " << at;
        if (old_unit != new_unit) landed.push_back(unit_got == new_unit);
      }
      for (size_t i = 1; i < landed.size(); ++i)
        later_without_earlier |= landed[i] && !landed[i - 1];
      for (size_t page = 0; page + 4096 <= got.size(); page += 4096) {
        const std::string bytes = got.substr(page, 4096);
        page_mixed |= bytes.find('f') != std::string::npos &&
                      bytes.find_first_not_of('f') != std::string::npos && page > 0;
      }
    }
    EXPECT_EQ(sizes.size(), 2u);
    EXPECT_TRUE(later_without_earlier);
    EXPECT_EQ(page_mixed, c.page_mixed);
  }
}

// A cut that does not land leaves the old bytes and the old size.
TEST_F(PowerLossTest, ACutLandsOrNotAsAWhole) {
  for (PowerLoss loss : {PowerLoss::kSectors, PowerLoss::kPages}) {
    std::set<std::string> seen;
    for (uint32_t seed = 1; seed <= 20; ++seed) {
      Write("t", std::string(8192, 'f'));
      ASSERT_EQ(RunArmed(FaultKind::kSync, 1, loss, seed,
                         [&](FileSystem& fs) {
                           Handle h;
                           fs.Open(Path("t"), OpenMode::kReadWrite, &h);
                           fs.Truncate(h, 1000);
                           fs.SyncData(h);  // the power goes here
                         }),
                kPowerLossExit);
      seen.insert(Read("t"));
    }
    EXPECT_EQ(seen, (std::set<std::string>{std::string(1000, 'f'), std::string(8192, 'f')}));
  }
}

// The name operations since the directory's last flush: T created (and its
// data flushed), renamed over A, B erased, C renamed to D; the power goes
// after the last. A state is the content of each of the five names ("-" for
// none). Strict POSIX lands any subset in any order: T's rename may land
// without its creation (T's file under A) or before it (under both names),
// so each name takes either value: 16 states. Ext4's ordered mode lands a
// prefix: 5 states. After a flush of the directory only what follows it is
// open.
struct NameModeCase {
  const char* name;
  NameLoss names;
  bool flush_before_last;
  std::set<std::string> states;
};

TEST_F(PowerLossTest, UnflushedNameOperationsLandAsTheModeAllows) {
  std::set<std::string> any_order;
  for (const char* t : {"-", "t"})
    for (const char* a : {"a", "t"})
      for (const char* b : {"b", "-"})
        for (const char* cd : {"c -", "- c"})
          any_order.insert(std::string("A=") + a + " B=" + b + " C=" + cd[0] + " D=" + cd[2] +
                           " T=" + t);
  const NameModeCase cases[] = {
      {"strict", NameLoss::kAnySubsetAnyOrder, false, any_order},
      {"ordered",
       NameLoss::kPrefixInOrder,
       false,
       {"A=a B=b C=c D=- T=-", "A=a B=b C=c D=- T=t", "A=t B=b C=c D=- T=-", "A=t B=- C=c D=- T=-",
        "A=t B=- C=- D=c T=-"}},
      {"strict, directory flushed",
       NameLoss::kAnySubsetAnyOrder,
       true,
       {"A=t B=- C=c D=- T=-", "A=t B=- C=- D=c T=-"}},
      {"ordered, directory flushed",
       NameLoss::kPrefixInOrder,
       true,
       {"A=t B=- C=c D=- T=-", "A=t B=- C=- D=c T=-"}},
  };
  for (const NameModeCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::set<std::string> seen;
    for (uint32_t seed = 1; seed <= 120; ++seed) {
      std::filesystem::remove_all(dir_);
      std::filesystem::create_directories(dir_);
      Write("A", "a");
      Write("B", "b");
      Write("C", "c");
      const int status = RunArmed(
          FaultKind::kRename, 2, PowerLoss::kSectors, seed,
          [&](FileSystem& fs) {
            Handle h;
            fs.Create(Path("T"), &h);
            Put(fs, h, 0, "t");
            fs.Sync(h);
            fs.Close(h);
            fs.Rename(Path("T"), Path("A"));
            fs.Erase(Path("B"));
            if (c.flush_before_last) fs.SyncDirectory(dir_);
            fs.Rename(Path("C"), Path("D"));  // the power goes here
          },
          c.names);
      ASSERT_EQ(status, kPowerLossExit);
      std::string state;
      for (const char* name : {"A", "B", "C", "D", "T"}) {
        const bool there = std::filesystem::exists(Path(name));
        state += std::string(state.empty() ? "" : " ") + name + "=" + (there ? Read(name) : "-");
      }
      ASSERT_EQ(c.states.count(state), 1u) << "seed " << seed << ": " << state;
      seen.insert(state);
      const std::string loss = Read(".loss");
      EXPECT_NE(loss.find("rename " + Path("C").substr(dir_.rfind('/') + 1)), std::string::npos)
          << loss;
    }
    EXPECT_EQ(seen, c.states);
  }
}

// An erase through the open that read the file is an erase of its name: not
// on the disk before its directory is flushed, so a power loss may undo it.
TEST_F(PowerLossTest, AnEraseThroughAKeptOpenIsAnUnflushedNameOperation) {
  std::set<std::string> seen;
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    Write("M", "m");
    const int status = RunArmed(
        FaultKind::kErase, 1, PowerLoss::kSectors, seed,
        [&](FileSystem& fs) {
          Handle h = kNoHandle;
          if (fs.Open(Path("M"), OpenMode::kReadToErase, &h) != kDosOk) return;
          char first = 0;
          fs.ReadAt(h, 0, &first, 1);
          fs.EraseKept(fs.KeepToErase(h), Path("M"));  // the power goes here
        },
        NameLoss::kAnySubsetAnyOrder);
    ASSERT_EQ(status, kPowerLossExit) << "seed " << seed;
    seen.insert(std::filesystem::exists(Path("M")) ? Read("M") : "-");
    const std::string loss = Read(".loss");
    EXPECT_NE(loss.find("erase " + Path("M").substr(dir_.rfind('/') + 1)), std::string::npos)
        << loss;
  }
  EXPECT_EQ(seen, (std::set<std::string>{"m", "-"}));
}

// With the names kept as they are, the modes of data lose what they lose
// and an erased or replaced file stays gone.
TEST_F(PowerLossTest, NamesAllLandWithoutAModeOfNames) {
  Write("A", "a");
  Write("B", "b");
  ASSERT_EQ(RunArmed(FaultKind::kErase, 1, PowerLoss::kSectors, 1,
                     [&](FileSystem& fs) {
                       fs.Rename(Path("A"), Path("B"));
                       fs.Erase(Path("B"));  // the power goes here
                     }),
            kPowerLossExit);
  EXPECT_FALSE(std::filesystem::exists(Path("A")));
  EXPECT_FALSE(std::filesystem::exists(Path("B")));
}

}  // namespace
}  // namespace platform
