// The order of a trim's commit on the disk, from the file calls a recording
// file system saw: the record BEGUN flushed before any file of the trim is
// made; every file made flushed, and the directory, before the record
// COMMITTED; the committed record renamed into place and its directory
// flushed before the first move; the record erased last.
#include "areas/trim_commit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "areas/areas_test_support.h"
#include "library/library_test_support.h"
#include "library/system_tables.h"
#include "library/table_open.h"
#include "platform/ascii_case.h"
#include "platform/doubles/recording_files.h"
#include "platform/files.h"
#include "tables/engine_test_support.h"
#include "tables/table_engine.h"

namespace {

using Calls = std::vector<std::string>;

class TrimCommitTest : public testsupport::AreaDirTest {
 protected:
  void SetUp() override {
    AreaDirTest::SetUp();
    tables::testing::MakeMessageBase("AREA1/STRU", "AREA1/MESSAGES");
    for (int n = 1; n <= 6; ++n) {
      tables::AppendBlank();
      tables::ReplaceText("HEADER", "header " + std::to_string(n));
      tables::ReplaceText("BODY", "body " + std::to_string(n));
    }
    tables::CloseAll();
    std::filesystem::remove("AREA1/STRU.DBF");
  }

  // The calls of a trim of records 2 to 4 with both last-read files new.
  Calls Trim() {
    platform::RecordingFileSystem recording;
    EXPECT_TRUE(USE_UDF("AREA1\\MESSAGES", true, kBaseSlot));
    TrimLastRead last_read;
    last_read.user = last_read.area = true;
    last_read.user_text = [](const std::function<bool(std::string_view)>& put) {
      return put("John Smith   5\r\n");
    };
    last_read.area_bytes = std::string("\x05\x00\x05\x00", 4);
    platform::SetFs(&recording);
    std::string why;
    const bool committed = CommitTrim("AREA1\\", 4, last_read, &why);
    platform::SetFs(nullptr);
    EXPECT_TRUE(committed) << why;
    // The names as DOS compares them: the engine names the copy's files in
    // its own case, which the host keeps where no file maps it (Windows).
    Calls calls = recording.calls;
    for (std::string& call : calls) {
      for (size_t i = call.find(' '); i < call.size(); ++i) call[i] = platform::AsciiUpper(call[i]);
    }
    return calls;
  }

  // Where the first call of calls from `from` on is `call`; calls.size() when
  // there is none.
  static size_t Find(const Calls& calls, const std::string& call, size_t from = 0) {
    return std::find(calls.begin() + static_cast<std::ptrdiff_t>(from), calls.end(), call) -
           calls.begin();
  }
  static size_t Last(const Calls& calls, const std::string& call) {
    auto it = std::find(calls.rbegin(), calls.rend(), call);
    return it == calls.rend() ? calls.size() : calls.rend() - it - 1;
  }
};

TEST_F(TrimCommitTest, CommitsInTheOrderThatSurvivesALoss) {
  const Calls calls = Trim();
  std::string all;
  for (const std::string& call : calls) all += call + "\n";
  SCOPED_TRACE(all);

  // The record BEGUN: written to its temporary name, flushed, renamed into
  // place, the directory flushed; then the trim's own files are made.
  const size_t begun_flushed = Find(calls, "flush VZTRIM.TMP");
  const size_t begun_named = Find(calls, "rename VZTRIM.TMP VZTRIM.REC", begun_flushed);
  const size_t begun_dir = Find(calls, "flush AREA1/", begun_named);
  ASSERT_LT(begun_dir, calls.size());
  const std::vector<std::string> made = {"VZTRIM.DBF", "VZTRIM.DBT", "VZTRIM.QDX", "VZTRIM.LRD"};
  for (const std::string& name : made) {
    EXPECT_GT(Find(calls, "create " + name), begun_dir) << name;
  }

  // The record COMMITTED: its temporary made again after every made file's
  // last write was flushed, and after a flush of the directory.
  const size_t committed_made = Find(calls, "create VZTRIM.TMP", begun_dir);
  ASSERT_LT(committed_made, calls.size());
  for (const std::string& name : made) {
    const size_t last_write = Last(calls, "write " + name);
    ASSERT_LT(last_write, committed_made) << name;
    EXPECT_LT(Find(calls, "flush " + name, last_write), committed_made) << name;
  }
  // The directory flushed too, once the files are made, before it.
  EXPECT_LT(Find(calls, "flush AREA1/", Find(calls, "create VZTRIM.LRD")), committed_made);

  // The commit point: the committed record flushed, renamed, its directory
  // flushed, all before the first move of the trim's files.
  const size_t committed_flushed = Find(calls, "flush VZTRIM.TMP", committed_made);
  const size_t committed_named = Find(calls, "rename VZTRIM.TMP VZTRIM.REC", committed_flushed);
  const size_t committed_dir = Find(calls, "flush AREA1/", committed_named);
  ASSERT_LT(committed_dir, calls.size());
  size_t first_move = calls.size();
  for (const std::string& name : made) {
    for (size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].rfind("rename " + name + " ", 0) == 0) first_move = std::min(first_move, i);
    }
  }
  ASSERT_LT(first_move, calls.size());
  EXPECT_LT(committed_dir, first_move);

  // Done: every move before the record goes, and the record goes last, with
  // at most the flush of its directory after it.
  const size_t erased = Find(calls, "erase VZTRIM.REC", committed_dir);
  ASSERT_LT(erased, calls.size());
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].rfind("rename ", 0) == 0) {
      EXPECT_LT(i, erased) << calls[i];
    }
  }
  for (size_t i = erased + 1; i < calls.size(); ++i) EXPECT_EQ(calls[i], "flush AREA1/");

  // And the trim is what it says: the new base holds records 1, 5 and 6.
  EXPECT_FALSE(std::filesystem::exists("AREA1/VZTRIM.REC"));
  EXPECT_FALSE(std::filesystem::exists("AREA1/VZTRIM.DBF"));
  ASSERT_TRUE(USE_UDF("AREA1\\MESSAGES", false, kBaseSlot));
  ASSERT_EQ(tables::RecCount(), 3);
  for (long n : {1L, 2L, 3L}) {
    tables::GoTo(n);
    EXPECT_EQ(tables::FieldText("BODY"), "body " + std::to_string(n == 1 ? 1 : n + 3));
  }
  tables::CloseAll();
}

}  // namespace
