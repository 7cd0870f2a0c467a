// The compacted copy by its three ways: memos found in place in the mapped
// memo file and copied in runs inside the kernel, the same runs copied
// through a buffer, and memo by memo through the read window. All three must
// write the same bytes, for a base that a foreign writer has left untidy.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "platform/doubles/forwarding_files.h"
#include "platform/files.h"
#include "tables/engine_test_support.h"
#include "tables/table_engine.h"

namespace tables {
namespace {

using testing::EngineTest;
using testing::ReadBytes;
using testing::WriteBytes;

constexpr int kRecords = 600;
constexpr size_t kHeaderLength = 97;
constexpr size_t kRecordLength = 201;
constexpr size_t kMemoFieldAt = 191;
constexpr size_t kBlock = 512;

// The host's files with the copy's bulk calls taken from the host (mmap,
// copy_file_range), from FileSystem's defaults (the file read into memory,
// reads and writes through a buffer), or with no mapping at all; counting
// what goes through CopyRange.
enum class Bulk { kHost, kDefaults, kNoMapping };

class CopyWays : public platform::ForwardingFileSystem {
 public:
  explicit CopyWays(Bulk bulk) : bulk_(bulk) {}
  std::unique_ptr<platform::ReadMapping> MapForReading(platform::Handle h, int64_t size) override {
    if (bulk_ == Bulk::kHost) return platform::HostFs().MapForReading(h, size);
    return bulk_ == Bulk::kDefaults ? FileSystem::MapForReading(h, size) : nullptr;
  }
  bool CopyRange(platform::Handle from, int64_t from_offset, platform::Handle to, int64_t to_offset,
                 int64_t n) override {
    copied_ += n;
    return bulk_ == Bulk::kHost ? platform::HostFs().CopyRange(from, from_offset, to, to_offset, n)
                                : FileSystem::CopyRange(from, from_offset, to, to_offset, n);
  }
  int64_t copied() const { return copied_; }

 private:
  Bulk bulk_;
  int64_t copied_ = 0;
};

// A body of n bytes naming its record.
std::string Body(int record, size_t n) {
  std::string text = "Body of message " + std::to_string(record) + ". ";
  text.resize(n, static_cast<char>('a' + record % 26));
  return text;
}

size_t MemoPointerAt(int record) {
  return kHeaderLength + static_cast<size_t>(record - 1) * kRecordLength + kMemoFieldAt;
}

uint32_t MemoBlockOf(const std::string& dbf, int record) {
  return static_cast<uint32_t>(std::atol(dbf.substr(MemoPointerAt(record), 10).c_str()));
}

class TableCopyTest : public EngineTest {
 protected:
  // MESSAGES with kRecords records written by the engine, then made untidy
  // as a foreign writer leaves a base. Returns the bodies a copy without
  // records 2 to 20 and the marked ones must hold, by header.
  std::map<std::string, std::string> MakeUntidyBase() {
    testing::MakeMessageBase(dir_ / "new_stru", dir_ / "MESSAGES");
    for (int i = 1; i <= kRecords; ++i) {
      AppendBlank();
      ReplaceText("HEADER", "MSG" + std::to_string(i));
      // Lengths around the block size: the 1Ah 1Ah ending a block, split
      // between two blocks, starting one.
      static constexpr size_t kLengths[] = {1500, 510, 511, 512, 2600, 1, 1022, 3000};
      ReplaceText("BODY", i == 7 ? "" : Body(i, kLengths[i % 8]));
    }
    GoTo(40);  // written anew at the end of the memo file
    ReplaceText("BODY", Body(40, 700));
    for (int marked : {50, 51, 120}) {
      GoTo(marked);
      DeleteRecord();
    }
    CloseTable();

    std::string dbf = ReadBytes(dir_ / "MESSAGES.DBF");
    std::string dbt = ReadBytes(dir_ / "MESSAGES.DBT");
    // Record 60: bytes after the 1Ah 1Ah in the memo's last block.
    size_t memo60 = MemoBlockOf(dbf, 60) * kBlock;
    size_t end60 = dbt.find("\x1a\x1a", memo60);
    dbt.replace(end60 + 2, 5, "JUNK!");
    // Record 70 points at record 69's memo: the source goes back.
    dbf.replace(MemoPointerAt(70), 10, dbf.substr(MemoPointerAt(69), 10));
    // Record 40's new memo, the last in the file, loses its closing pair: it
    // runs to the end of the file.
    size_t end40 = dbt.find("\x1a\x1a", MemoBlockOf(dbf, 40) * kBlock);
    dbt.replace(end40, dbt.size() - end40, dbt.size() - end40, 'y');
    WriteBytes(dir_ / "MESSAGES.DBF", dbf);
    WriteBytes(dir_ / "MESSAGES.DBT", dbt);

    std::map<std::string, std::string> kept;
    EXPECT_TRUE(OpenTable(dir_ / "MESSAGES", true));
    for (int i = 1; i <= kRecords; ++i) {
      GoTo(i);
      if ((i < 2 || i > 20) && !Deleted()) kept[FieldText("HEADER")] = FieldText("BODY");
    }
    CloseTable();
    return kept;
  }

  // Copies MESSAGES to name without records 2 to 20 and the marked ones.
  void CopyBase(const std::string& name) {
    ASSERT_TRUE(OpenTable(dir_ / "MESSAGES", true));
    SetHideDeleted(true);
    CopyTable(dir_ / name, 2, 20);
    SetHideDeleted(false);
    CloseTable();
  }
};

TEST_F(TableCopyTest, RunsInTheKernelThroughABufferAndMemoByMemoWriteTheSameBytes) {
  std::map<std::string, std::string> kept = MakeUntidyBase();
  ASSERT_EQ(kept.size(), static_cast<size_t>(kRecords - 19 - 3));

  struct Way {
    const char* name;
    Bulk bulk;
  };
  const Way kWays[] = {
      {"KERNEL", Bulk::kHost}, {"BUFFERED", Bulk::kDefaults}, {"WINDOW", Bulk::kNoMapping}};
  std::map<std::string, std::string> dbf_of, dbt_of;
  for (const Way& way : kWays) {
    CopyWays fs(way.bulk);
    platform::SetFs(&fs);
    CopyBase(way.name);
    platform::SetFs(nullptr);
    // The long run of memos behind record 70 goes through CopyRange; memo by
    // memo nothing does.
    if (way.bulk != Bulk::kNoMapping) {
      EXPECT_GT(fs.copied(), 256 * 1024) << way.name;
    } else {
      EXPECT_EQ(fs.copied(), 0);
    }
    dbf_of[way.name] = ReadBytes(dir_ / (std::string(way.name) + ".DBF"));
    dbt_of[way.name] = ReadBytes(dir_ / (std::string(way.name) + ".DBT"));
    dbf_of[way.name].replace(1, 3, 3, '\0');  // the date of the last update
  }
  for (const char* name : {"KERNEL", "BUFFERED"}) {
    EXPECT_TRUE(dbf_of[name] == dbf_of["WINDOW"]) << name;
    EXPECT_TRUE(dbt_of[name] == dbt_of["WINDOW"]) << name;
  }

  // What the copy holds: the kept records in order, each memo whole, its
  // last block zero after the 1Ah 1Ah (record 60's junk gone), record 40's
  // memo closed, record 70 with its own copy of record 69's memo.
  const std::string& dbt = dbt_of["KERNEL"];
  ASSERT_EQ(dbt.size() % kBlock, 0u);
  ASSERT_TRUE(OpenTable(dir_ / "KERNEL", false));
  ASSERT_EQ(RecCount(), static_cast<long>(kept.size()));
  for (long n = 1; n <= RecCount(); ++n) {
    GoTo(n);
    std::string header = FieldText("HEADER");
    std::string body = FieldText("BODY");
    ASSERT_EQ(kept.count(header), 1u) << header;
    EXPECT_EQ(body, kept[header]) << header;
    if (body.empty()) continue;
    uint32_t block = MemoBlockOf(dbf_of["KERNEL"], static_cast<int>(n));
    size_t end = block * kBlock + body.size();
    EXPECT_EQ(dbt.substr(end, 2), "\x1a\x1a") << header;
    size_t last = (end + 2 + kBlock - 1) / kBlock * kBlock;
    EXPECT_EQ(dbt.find_first_not_of('\0', end + 2), last == dbt.size() ? std::string::npos : last)
        << header;
  }
  CloseTable();
  EXPECT_EQ(kept["MSG70" + std::string(185, ' ')], kept["MSG69" + std::string(185, ' ')]);

  // The independent readers read the copy as the engine read the source.
  std::string expected;
  for (const auto& [header, body] : kept) {
    expected += header + std::to_string(body.size()) + "\n" + body;
  }
  WriteBytes(dir_ / "expected", expected);
  std::string out = testing::RunPython(dir_, R"(
import dbf, dbfread, os, sys
d = os.path.dirname(sys.argv[0])
raw = open(os.path.join(d, 'expected'), 'rb').read()
want, at = {}, 0
while at < len(raw):
    header = raw[at:at + 190]
    nl = raw.index(b'\n', at + 190)
    n = int(raw[at + 190:nl])
    want[header] = raw[nl + 1:nl + 1 + n]
    at = nl + 1 + n
path = os.path.join(d, 'KERNEL.DBF')
got = [(r['HEADER'].encode('latin-1').ljust(190, b' '), (r['BODY'] or '').encode('latin-1'))
       for r in dbfread.DBF(path, encoding='latin-1')]
if dict(got) != want or len(got) != len(want): print('dbfread differs')
t = dbf.Table(path, codepage='cp437')
t.open()
got = {r.header.encode('cp437').ljust(190, b' '): (r.body or '').encode('cp437') for r in t}
t.close()
if got != want: print('dbf differs')
print('records', len(want))
)");
  EXPECT_EQ(out, "records " + std::to_string(kept.size()) + "\n");
}

}  // namespace
}  // namespace tables
