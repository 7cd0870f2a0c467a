// The L pass lists an area's directory once, and other programs go on making
// and erasing files there meanwhile: a stored message made after the listing
// stays whole for the next pass, one taken or replaced by another program is
// read as it is at that moment, and a base another writer made in another
// letter case is loaded into, never made over. A test file system does the
// other program's step at the first open of a given file, after the listing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/doubles/forwarding_files.h"
#include "platform/files.h"
#include "run/run_test_support.h"
#include "tables/engine_test_support.h"

namespace {

namespace fs = std::filesystem;
using run::testing::ReadBase;
using run::testing::Record;
using run::testing::RunProgramInChild;
using run::testing::Subject;
using tables::testing::ReadBytes;

// Does act once, just before the first open of the file trigger (a host
// path as the program names it), as another program would at that moment.
class StepAtOpen : public platform::ForwardingFileSystem {
 public:
  int Open(const std::string& path, platform::OpenMode mode, platform::Handle* out) override {
    if (!done_ && path == trigger) {
      done_ = true;
      act();
    }
    return ForwardingFileSystem::Open(path, mode, out);
  }
  std::string trigger;
  std::function<void()> act;

 private:
  bool done_ = false;
};

class LoadListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!platform::ChildProcessesAvailable()) {
      GTEST_SKIP() << "each run is a forked child of the test, and this host cannot fork";
    }
  }
  // One area holding 1.MSG to 3.MSG (subjects M1 to M3), with a base or
  // without one; and new.msg beside the system, a stored message with the
  // subject NEW for the other program to put in place.
  void Build(bool base) {
    tables::testing::RunPython(
        dir_, std::string("import sys\nsys.path.insert(0, '") + VADIZOD_SOURCE_DIR +
                  "/tests')\nimport sysbuild\nsy = sysbuild.make_system('" + Root() +
                  "', areas=[dict(name='AREA1', base=" + (base ? "True" : "False") +
                  ")])\nfor n in (1, 2, 3):\n    sy.write_msg(1, n, sysbuild.stored_message("
                  "subject='M%d' % n, body=b'Body %d.\\r' % n))\nopen('" +
                  (dir_ / "new.msg") +
                  "', 'wb').write(sysbuild.stored_message(subject='NEW', body=b'New.\\r'))\n");
  }
  std::string Root() const { return dir_ / "sys"; }
  std::string Area() const { return Root() + "/AREA1/"; }

  // Runs "vadizod L", act done just before the first open of trigger (none:
  // no step); the exit status.
  int RunLoad(const std::string& trigger, const std::function<void()>& act) {
    platform::ChildOutcome outcome =
        RunProgramInChild(Root(), "L", "", dir_ / "stderr", 60000, [&] {
          static StepAtOpen files;
          files.trigger = trigger;
          files.act = act;
          platform::SetFs(&files);
        });
    return outcome.exited ? outcome.status : -1;
  }

  // The subjects of the records of the base file dbf of the area.
  std::vector<std::string> Subjects(const std::string& dbf) {
    std::vector<Record> records;
    std::string error;
    EXPECT_TRUE(ReadBase(Area() + dbf, &records, &error)) << error;
    std::vector<std::string> subjects;
    for (const Record& r : records) subjects.push_back(Subject(r.header));
    return subjects;
  }

  // The stored messages left in the area, as the directory names them.
  std::vector<std::string> StoredLeft() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Area())) {
      std::string ext = e.path().extension().string();
      for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (ext == ".MSG") names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  tables::testing::TempDir dir_;
};

// Each case: what the other program does to the stored messages once the
// pass has listed them and opens the first, what the base then holds, and
// what is left; a second pass loads what the first left.
TEST_F(LoadListingTest, StoredMessagesMadeTakenOrReplacedAfterTheListing) {
  struct Case {
    const char* what;
    std::function<void(const std::string& area, const std::string& fresh)> step;
    std::vector<std::string> loaded, left, next_night;
  };
  const Case cases[] = {
      {"made after the listing, in another letter case: stays whole for the next pass",
       [](const std::string& area, const std::string& fresh) {
         fs::copy_file(fresh, area + "4.msg");
       },
       {"M1", "M2", "M3"},
       {"4.msg"},
       {"M1", "M2", "M3", "NEW"}},
      {"taken by another node's loader: passed over",
       [](const std::string& area, const std::string&) { fs::remove(area + "3.MSG"); },
       {"M1", "M2"},
       {},
       {"M1", "M2"}},
      {"replaced by a new one of the same name: the new one is loaded",
       [](const std::string& area, const std::string& fresh) {
         fs::copy_file(fresh, area + "2.MSG", fs::copy_options::overwrite_existing);
       },
       {"M1", "NEW", "M3"},
       {},
       {"M1", "NEW", "M3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Root());
    Build(true);
    const std::string area = Area(), fresh = dir_ / "new.msg";
    const auto step = c.step;
    ASSERT_EQ(RunLoad(area + "1.MSG", [=] { step(area, fresh); }), 0) << ReadBytes(dir_ / "stderr");
    EXPECT_EQ(Subjects("MESSAGES.DBF"), c.loaded);
    EXPECT_EQ(StoredLeft(), c.left);
    if (!c.left.empty()) {
      EXPECT_EQ(ReadBytes(area + c.left[0]), ReadBytes(fresh));  // whole, as it was made
    }
    ASSERT_EQ(RunLoad("", {}), 0) << ReadBytes(dir_ / "stderr");
    EXPECT_EQ(Subjects("MESSAGES.DBF"), c.next_night);
    EXPECT_EQ(StoredLeft(), std::vector<std::string>{});
  }
}

// An area without a base: while this program takes up the template to make
// one, another writer makes it as messages.dbf and messages.dbt. The base is
// looked for again before one is made: the stored messages go into the other
// writer's, and no MESSAGES.DBF is made beside it or over it.
TEST_F(LoadListingTest, ABaseAnotherWriterMadeInAnotherLetterCaseMeanwhileIsLoadedInto) {
  Build(false);
  const std::string root = Root(), area = Area();
  ASSERT_FALSE(fs::exists(root + "/MESSAGES.DBF"));  // the template is made by the pass
  // The template is made in the current directory, the system's, and then
  // opened by this name.
  ASSERT_EQ(RunLoad("MESSAGES.DBF",
                    [=] {
                      fs::copy_file(root + "/MESSAGES.DBF", area + "messages.dbf");
                      fs::copy_file(root + "/MESSAGES.DBT", area + "messages.dbt");
                    }),
            0)
      << ReadBytes(dir_ / "stderr");
  EXPECT_EQ(Subjects("messages.dbf"), (std::vector<std::string>{"M1", "M2", "M3"}));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(area)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"messages.dbf", "messages.dbt"}));
}

// Counts the listings of one directory into a file, line by line: the run is
// a child of the test.
class AreaListings : public platform::ForwardingFileSystem {
 public:
  bool ListNames(const std::string& dir, std::vector<std::string>* out) override {
    Note(dir);
    return ForwardingFileSystem::ListNames(dir, out);
  }
  bool ListDirectory(const std::string& dir, std::vector<platform::DirEntry>* out) override {
    Note(dir);
    return ForwardingFileSystem::ListDirectory(dir, out);
  }
  bool ListEntries(const std::string& dir, std::vector<platform::DirEntry>* out) override {
    Note(dir);
    return ForwardingFileSystem::ListEntries(dir, out);
  }
  std::string area, notes;

 private:
  void Note(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (dir + "/" == area) std::ofstream(notes, std::ios::app) << dir << "\n";
  }
};

// A night lists each area's directory at most twice, a first night (the
// base made from the template) too: once as the area is taken up, for its
// own names and stored messages, and once as the base is looked for again
// before one is made. A memo file left in another letter case without its
// table is erased once the base is placed, from that second listing.
TEST_F(LoadListingTest, ANightListsEachAreaAtMostTwice) {
  struct Case {
    const char* what;
    bool base;
    int listings;
  };
  const Case cases[] = {
      {"a night with a base", true, 1},
      {"a first night, with a stale memo file in another letter case", false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Root());
    Build(c.base);
    const std::string area = Area(), notes = dir_ / "listings";
    if (!c.base) std::ofstream(area + "messages.dbt") << "stale";
    fs::remove(notes);
    platform::ChildOutcome outcome =
        RunProgramInChild(Root(), "L", "", dir_ / "stderr", 60000, [=] {
          static AreaListings files;
          files.area = area;
          files.notes = notes;
          platform::SetFs(&files);
        });
    ASSERT_TRUE(outcome.exited && outcome.status == 0) << ReadBytes(dir_ / "stderr");
    const std::string listed = fs::exists(notes) ? ReadBytes(notes) : "";
    EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), c.listings) << listed;
    EXPECT_EQ(Subjects("MESSAGES.DBF"), (std::vector<std::string>{"M1", "M2", "M3"}));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(area))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"MESSAGES.DBF", "MESSAGES.DBT"}));
  }
}

}  // namespace
