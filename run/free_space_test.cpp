// The R pass against the free space of the area's drive, on a file system
// whose free space the test sets: the "Can't pack" case runs everywhere, no
// small volume to mount, and the bound is tried on both sides. Without room
// the pass shows and logs the texts of a trim and of "Can't pack", but marks
// nothing, leaves both last-read files as they were, and a second run does
// the same; with room it trims.
#include <gtest/gtest.h>

#include <string>

#include "library/run_context.h"
#include "platform/child_process.h"
#include "platform/doubles/forwarding_files.h"
#include "platform/files.h"
#include "platform/program.h"
#include "run/run_test_support.h"
#include "run/startup.h"
#include "tables/engine_test_support.h"

namespace {

using run::testing::RunProgramInChild;
using tables::testing::ReadBytes;

// The host's files, but a free space of the test's choosing on every drive.
class SetFreeSpace : public platform::ForwardingFileSystem {
 public:
  explicit SetFreeSpace(int64_t bytes) : bytes_(bytes) {}
  int64_t FreeSpace(const std::string&) override { return bytes_; }

 private:
  int64_t bytes_;
};

constexpr const char* kUsers = "John Smith   50\r\nMary Jones    5\r\n";

class FreeSpaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::ChildProcessesAvailable()) {
      GTEST_SKIP() << "each run is a forked child of the test, and this host cannot fork";
    }
    // 110 records of a 900-byte body in an area of at most 100.
    std::string script =
        std::string("import os, struct, sys\nsys.path.insert(0, '") + VADIZOD_SOURCE_DIR +
        "/tests')\nimport sysbuild, fast_base\n"
        "sy = sysbuild.make_system('" +
        Root() +
        "', areas=[dict(name='AREA1', max=100, base=False)])\n"
        "d = sy.area_dir(1)\n"
        "fast_base.write_base(d, fast_base.numbered_records(110, body_size=900))\n"
        "open(os.path.join(d, 'lastread.qdx'), 'wb').write(b'" +
        "John Smith   50\\r\\nMary Jones    5\\r\\n')\n"
        "open(os.path.join(d, 'lastread'), 'wb').write(struct.pack('<hh', 1, 50))\n";
    tables::testing::RunPython(dir_, script);
    base_size_ = static_cast<int64_t>(ReadBytes(Area() + "/MESSAGES.DBF").size() +
                                      ReadBytes(Area() + "/MESSAGES.DBT").size());
  }
  std::string Root() const { return dir_ / "sys"; }
  std::string Area() const { return Root() + "/AREA1"; }

  // "vadizod R" in a child on the file system with the given free space;
  // the exit status, the transcript in *out.
  int RunR(int64_t free_space, std::string* out) {
    const std::string root = Root();
    platform::ChildOutcome outcome =
        RunProgramInChild(root, "R", dir_ / "stdout", dir_ / "stderr", 60000, [&] {
          static SetFreeSpace files(free_space);
          platform::SetFs(&files);
        });
    *out = ReadBytes(dir_ / "stdout");
    return outcome.exited ? outcome.status : -1;
  }
  // A line of the transcript reads line, blanks around it aside.
  static bool Shows(const std::string& out, const std::string& line) {
    size_t at = 0;
    while (at < out.size()) {
      size_t end = out.find('\n', at);
      if (end == std::string::npos) end = out.size();
      std::string got = out.substr(at, end - at);
      got.erase(0, got.find_first_not_of(" \r"));
      got.erase(got.find_last_not_of(" \r") + 1);
      if (got == line) return true;
      at = end + 1;
    }
    return false;
  }
  std::string Log() const { return ReadBytes(Root() + "/ACTIVITY.LOG"); }

  tables::testing::TempDir dir_;
  int64_t base_size_ = 0;
};

TEST_F(FreeSpaceTest, WithoutRoomNothingChangesAndTheTextsSaySo) {
  const std::string dbf = ReadBytes(Area() + "/MESSAGES.DBF");
  const std::string dbt = ReadBytes(Area() + "/MESSAGES.DBT");
  // No space at all, the base's size and its margin of 4096 bytes exactly,
  // and a free space the file system could not tell.
  for (int64_t free_space : {int64_t{0}, base_size_ + 4096, int64_t{-1}}) {
    SCOPED_TRACE("free space " + std::to_string(free_space));
    tables::testing::WriteBytes(Root() + "/ACTIVITY.LOG", "");
    for (int run = 0; run < 2; ++run) {  // a second run does the same again
      std::string out;
      ASSERT_EQ(RunR(free_space, &out), 0) << ReadBytes(dir_ / "stderr");
      EXPECT_TRUE(Shows(out, "Deleting messages 2 through 10")) << out;
      EXPECT_TRUE(Shows(out, "Updating User's lastread pointers.")) << out;
      EXPECT_TRUE(Shows(out, "New Lastread :41")) << out;
      EXPECT_TRUE(Shows(out, "Can't pack Messages in Area 1!")) << out;
      EXPECT_TRUE(Shows(out, std::to_string(base_size_) + " bytes in Messages.Dbf + Messages.Dbt"))
          << out;
      EXPECT_TRUE(
          Shows(out, std::to_string(free_space < 0 ? 0 : free_space) + " bytes free on Drive C:"))
          << out;
      EXPECT_EQ(ReadBytes(Area() + "/MESSAGES.DBF"), dbf);
      EXPECT_EQ(ReadBytes(Area() + "/MESSAGES.DBT"), dbt);
      EXPECT_EQ(ReadBytes(Area() + "/lastread.qdx"), kUsers);
      EXPECT_EQ(ReadBytes(Area() + "/lastread"), std::string("\x01\x00\x32\x00", 4));
      for (const char* temporary : {"VZTRIM.DBF", "VZTRIM.DBT", "VZTRIM.QDX", "VZTRIM.LRD"}) {
        EXPECT_FALSE(std::filesystem::exists(Area() + "/" + temporary)) << temporary;
      }
    }
    const std::string log = Log();
    for (const char* text :
         {"* RENUM Killed 9 msgs. in Area 1", "* RENUM 100 Messages in Area 1",
          "* RENUM 2 users in Area 1", "* RENUM 110 Can't pack Messages in Area 1!"}) {
      EXPECT_NE(log.find(std::string(text).substr(1)), std::string::npos) << text << "\n" << log;
    }
  }
}

TEST_F(FreeSpaceTest, OneByteMoreThanTheMarginTrims) {
  std::string out;
  ASSERT_EQ(RunR(base_size_ + 4096 + 1, &out), 0) << ReadBytes(dir_ / "stderr");
  EXPECT_FALSE(Shows(out, "Can't pack Messages in Area 1!")) << out;
  EXPECT_EQ(ReadBytes(Area() + "/lastread.qdx"), "John Smith   41\r\n\r\n\x1a");
  // The first word is the count before the compaction.
  EXPECT_EQ(ReadBytes(Area() + "/lastread"), std::string("\x6e\x00\x29\x00", 4));
  // 101 records: record 1 and the newest 100.
  const std::string dbf = ReadBytes(Area() + "/MESSAGES.DBF");
  ASSERT_GE(dbf.size(), 8u);
  EXPECT_EQ(static_cast<unsigned char>(dbf[4]) | static_cast<unsigned char>(dbf[5]) << 8, 101);
}

}  // namespace
