// Drive letters and case-insensitive names: DOS-style names find the host's
// files whatever their letter case, and new names are upper case; every
// lookup goes through the file system in use.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <utility>

#include "platform/doubles/forwarding_files.h"
#include "platform/files.h"

namespace platform {
namespace {

class PathMappingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vadizod_paths_XXXXXX";
    root_ = ::mkdtemp(pattern);
    std::filesystem::create_directories(root_ + "/Bbs/Mail/area1");
    std::ofstream(root_ + "/Bbs/Mail/area1/messages.dbf") << "x";
    std::ofstream(root_ + "/Bbs/Mail/area1/LASTREAD") << "y";
    ::setenv("VADIZOD_DRIVE_D", root_.c_str(), 1);
    LoadDriveMapping();
  }
  void TearDown() override {
    ::unsetenv("VADIZOD_DRIVE_D");
    LoadDriveMapping();
    std::filesystem::remove_all(root_);
  }
  std::string root_;
};

TEST_F(PathMappingTest, FindsNamesInAnyLetterCase) {
  struct Case {
    std::string dos, host, create;
  };
  const std::string a = root_ + "/Bbs/Mail/area1/";
  const Case cases[] = {
      {"D:\\BBS\\MAIL\\AREA1\\MESSAGES.DBF", a + "messages.dbf", a + "messages.dbf"},
      {"d:/bbs/mail/Area1/lastread", a + "LASTREAD", a + "LASTREAD"},
      {"D:\\BBS\\MAIL\\AREA1\\", a, a},
      {"D:\\BBS\\MAIL\\AREA1\\temp.dbf", a + "temp.dbf", a + "TEMP.DBF"},
      {"D:\\BBS\\NOPE\\x.dbf", root_ + "/Bbs/NOPE/x.dbf", root_ + "/Bbs/NOPE/X.DBF"},
      {"D:BBS\\MAIL", root_ + "/Bbs/Mail", root_ + "/Bbs/Mail"},
      {a + "MESSAGES.DBF", a + "messages.dbf", a + "messages.dbf"},  // host paths too
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HostPath(c.dos), c.host) << c.dos;
    EXPECT_EQ(HostPathForCreate(c.dos), c.create) << c.dos;
  }
  // Without a mapping a drive letter is the root; without a drive the name is
  // relative to the current directory.
  EXPECT_EQ(HostPath("C:" + a + "MESSAGES.DBF"), a + "messages.dbf");
  EXPECT_EQ(HostPath("no\\such.file"), "no/such.file");
  EXPECT_EQ(HostPathForCreate("nummsgs.mem"), "NUMMSGS.MEM");
}

// The drive variable a name's letter would need: named only for a letter
// with no mapping (an empty value is none), never for a name without a
// drive letter.
TEST_F(PathMappingTest, TheDriveVariableANameLacks) {
  ::setenv("VADIZOD_DRIVE_E", "", 1);
  const std::pair<const char*, const char*> cases[] = {
      {"Q:\\AREA1\\", "VADIZOD_DRIVE_Q"},
      {"q:\\area1\\", "VADIZOD_DRIVE_Q"},
      {"E:\\AREA1\\", "VADIZOD_DRIVE_E"},
      {"d:\\BBS\\", ""},
      {"AREA1\\", ""},
      {"1:\\AREA1\\", ""},
      {"Q", ""},
      {"", ""},
  };
  for (const auto& [dos, variable] : cases) EXPECT_EQ(UnmappedDriveVariable(dos), variable) << dos;
  ::unsetenv("VADIZOD_DRIVE_E");
}

// The host path as the name is written, for a report: the drive mapped, the
// letter case kept, nothing looked up.
TEST_F(PathMappingTest, TheWrittenHostPathKeepsTheNameAsWritten) {
  EXPECT_EQ(WrittenHostPath("D:\\BBS\\Mail\\"), root_ + "/BBS/Mail/");
  EXPECT_EQ(WrittenHostPath("D:\\BBS\\MAIL\\AREA1\\MESSAGES.DBF"),
            root_ + "/BBS/MAIL/AREA1/MESSAGES.DBF");
  EXPECT_EQ(WrittenHostPath("area1\\x.msg"), "area1/x.msg");
  EXPECT_EQ(WrittenHostPath(""), ".");
}

TEST_F(PathMappingTest, ExactMatchComesBeforeAnotherCase) {
  const std::string a = root_ + "/Bbs/Mail/area1/";
  std::ofstream(a + "Messages.DBF") << "z";
  EXPECT_EQ(HostPath("D:\\BBS\\MAIL\\AREA1\\Messages.DBF"), a + "Messages.DBF");
  EXPECT_EQ(HostPath("D:\\BBS\\MAIL\\AREA1\\messages.dbf"), a + "messages.dbf");
  EXPECT_EQ(HostPath("D:\\BBS\\MAIL\\AREA1\\MESSAGES.DBF"), a + "Messages.DBF");  // smallest name
}

// The lookups of the mapping reach the file system in use, where the fault
// and power-loss layers of the tests stand, never the host behind its back.
TEST_F(PathMappingTest, LooksUpNamesThroughTheFileSystemInUse) {
  class Recording : public ForwardingFileSystem {
   public:
    bool Exists(const std::string& path) override {
      looked_up.push_back("exists " + path);
      return ForwardingFileSystem::Exists(path);
    }
    bool ListNames(const std::string& dir, std::vector<std::string>* out) override {
      looked_up.push_back("list names " + dir);
      return ForwardingFileSystem::ListNames(dir, out);
    }
    bool ListEntries(const std::string& dir, std::vector<DirEntry>* out) override {
      looked_up.push_back("list " + dir);
      return ForwardingFileSystem::ListEntries(dir, out);
    }
    std::vector<std::string> looked_up;
  } recording;
  SetFs(&recording);
  const std::string host = HostPath("D:\\BBS\\mail\\AREA1\\Messages.dbf");
  SetFs(nullptr);
  EXPECT_EQ(host, root_ + "/Bbs/Mail/area1/messages.dbf");
  EXPECT_EQ(recording.looked_up,
            (std::vector<std::string>{
                "exists " + root_ + "/BBS/mail/AREA1/Messages.dbf",  // the name as written
                "exists " + root_ + "/BBS/mail/AREA1/MESSAGES.DBF",  // its last name in upper case
                "exists " + root_ + "/BBS", "list " + root_, "exists " + root_ + "/Bbs/mail",
                "exists " + root_ + "/Bbs/MAIL", "list " + root_ + "/Bbs",
                "exists " + root_ + "/Bbs/Mail/AREA1", "list " + root_ + "/Bbs/Mail",
                "exists " + root_ + "/Bbs/Mail/area1/Messages.dbf",
                "exists " + root_ + "/Bbs/Mail/area1/MESSAGES.DBF",
                "list " + root_ + "/Bbs/Mail/area1"}));
}

// Counts the listings of directories, by any of the three calls that list.
class ListingCounter : public ForwardingFileSystem {
 public:
  bool ListNames(const std::string& dir, std::vector<std::string>* out) override {
    ++listings;
    return ForwardingFileSystem::ListNames(dir, out);
  }
  bool ListDirectory(const std::string& dir, std::vector<DirEntry>* out) override {
    ++listings;
    return ForwardingFileSystem::ListDirectory(dir, out);
  }
  bool ListEntries(const std::string& dir, std::vector<DirEntry>* out) override {
    ++listings;
    return ForwardingFileSystem::ListEntries(dir, out);
  }
  int listings = 0;
};

// A name whose exact case misses is looked for in upper case before the
// directory is listed: that is the smallest of the names equal to it
// ignoring case, the one the listing would choose, and the case this program
// creates names in. Only when it is not there is the directory listed.
TEST_F(PathMappingTest, TheUpperCaseNameIsFoundWithoutAListing) {
  ListingCounter counting;
  const std::string a = root_ + "/Bbs/Mail/area1/";
  for (const char* name : {"TEMP.DBF", "Temp.dbf", "temp.dbf", "Nummsgs.mem", "nummsgs.MEM"}) {
    std::ofstream(a + name) << "t";
  }
  struct Case {
    std::string name, host;
    int listings;
  };
  const Case cases[] = {
      {"TEMP.DBF", "TEMP.DBF", 0},        // exact
      {"temp.dbf", "temp.dbf", 0},        // exact, though another case is smaller
      {"Temp.Dbf", "TEMP.DBF", 0},        // upper case, smallest
      {"tEMP.DBF", "TEMP.DBF", 0},        // upper case, smallest
      {"nummsgs.mem", "Nummsgs.mem", 1},  // none in upper case: the listing's smallest
      {"messages.DBF", "messages.dbf", 1}, {"none.dbf", "none.dbf", 1},  // none at all: as written
  };
  for (const Case& c : cases) {
    SetFs(&counting);
    const int before = counting.listings;
    const std::string host = HostPath(a + c.name);
    const int listed = counting.listings - before;
    SetFs(nullptr);
    EXPECT_EQ(host, a + c.host) << c.name;
    EXPECT_EQ(listed, c.listings) << c.name;
  }
  ForgetHeldListing();
}

// This program's own names in an area are looked up in one listing of its
// directory, held for the area: however many lookups miss their exact case,
// the directory is listed once, and the stored messages come from that same
// listing. A name made since in its exact case is found by itself, a listed
// one erased since is not answered, and the next area's lookups list anew.
TEST_F(PathMappingTest, OwnNamesAreLookedUpInOneHeldListing) {
  ListingCounter counting;
  // The area's directory as it is named: its own lookup lists nothing.
  const std::string a = root_ + "/Bbs/Mail/area1/";
  const std::string dir = a;
  std::ofstream(a + "vztrim.rec") << "r";
  ForgetHeldListing();
  SetFs(&counting);
  const int first = counting.listings;
  struct Case {
    std::string name, host;
  };
  const Case cases[] = {
      {"VZTRIM.REC", a + "vztrim.rec"},  // another letter case, from the listing
      {"VZLOAD.TMP", a + "VZLOAD.TMP"},  // none: as written, for a create
      {"VZLOAD.REC", a + "VZLOAD.REC"},
      {"LASTREAD", a + "LASTREAD"},  // exact
  };
  for (int round = 0; round < 3; ++round) {
    for (const Case& c : cases) EXPECT_EQ(OwnNameHostPath(dir, c.name), c.host) << c.name;
  }
  std::ofstream(a + "1.MSG") << "m";
  std::filesystem::create_directory(a + "2.MSG");
  const std::vector<DirEntry> stored = HeldListMatching(a + "*.msg");
  const int held = counting.listings - first;
  std::ofstream(a + "VZLOAD.TMP") << "t";  // made since, in its exact case
  EXPECT_EQ(OwnNameHostPath(dir, "VZLOAD.TMP"), a + "VZLOAD.TMP");
  std::filesystem::remove(a + "vztrim.rec");  // listed, and gone since
  EXPECT_EQ(OwnNameHostPath(dir, "VZTRIM.REC"), a + "VZTRIM.REC");
  const int after = counting.listings - first;
  std::ofstream(a + "vzbase.rec") << "b";
  ForgetHeldListing();  // the next area
  EXPECT_EQ(OwnNameHostPath(dir, "VZBASE.REC"), a + "vzbase.rec");
  const int anew = counting.listings - first;
  SetFs(nullptr);
  ForgetHeldListing();
  EXPECT_EQ(held, 1);
  EXPECT_TRUE(stored.empty());  // 1.MSG came after the listing, and waits for the next one
  EXPECT_EQ(after, 1);
  EXPECT_EQ(anew, 2);
  // A listing of its own for the next area, taken by the first look at its
  // stored messages: only the ordinary file is one.
  ForgetHeldListing();
  const std::vector<DirEntry> next = HeldListMatching(a + "*.msg");
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].name, "1.MSG");
  ForgetHeldListing();
}

// Among many entries, an own name in other letter cases is the smallest of
// them that is still there, found in the held listing's index; names that
// only share a beginning, or differ in more than case, are not it.
TEST_F(PathMappingTest, OwnNamesInOtherCasesAmongManyEntries) {
  const std::string a = root_ + "/Bbs/Mail/area1/";
  for (int n = 1; n <= 300; ++n) std::ofstream(a + std::to_string(n) + (n % 2 ? ".msg" : ".MSG"));
  for (const char* name : {"vztrim.rec", "Vztrim.rec", "vztrim.re", "vztrim.recs", "Vzload.rec",
                           "vzload.rec", "vzbase.dbf", "vzrepair.rec"}) {
    std::ofstream(a + name) << "r";
  }
  ForgetHeldListing();
  ListingCounter counting;
  SetFs(&counting);
  std::filesystem::remove(a + "Vzload.rec");  // listed, and gone since
  struct Case {
    std::string name, host;
  };
  const Case cases[] = {
      {"VZTRIM.REC", a + "Vztrim.rec"},      // the smallest of two
      {"VZLOAD.REC", a + "vzload.rec"},      // the smallest is gone: the next one
      {"VZTRIM.RE", a + "vztrim.re"},        // a shorter name of its own
      {"VZTRIM.R", a + "VZTRIM.R"},          // only a beginning: none
      {"VZBASE.DBT", a + "VZBASE.DBT"},      // another name: none
      {"VZREPAIR.REC", a + "vzrepair.rec"},  // the last in the index
      {"1.MSG", a + "1.msg"},                // among the stored messages
      {"301.MSG", a + "301.MSG"},            // none at all: as written
  };
  for (const Case& c : cases) EXPECT_EQ(OwnNameHostPath(a, c.name), c.host) << c.name;
  SetFs(nullptr);
  EXPECT_EQ(counting.listings, 1);
  ForgetHeldListing();
}

// The other letter cases of a name that a change placed are erased as the
// held listing has them, without listing again: the file itself stays, and
// so does a file made in another case since the listing (another program's).
TEST_F(PathMappingTest, OtherCasesOfAPlacedNameFromTheHeldListing) {
  const std::string a = root_ + "/Bbs/Mail/area1/";
  for (const char* name :
       {"MESSAGES.DBT", "messages.dbt", "Messages.Dbt", "messages.dbf", "OTHER.DBT", "other.dbt"}) {
    std::ofstream(a + name) << "m";
  }
  ForgetHeldListing();
  EXPECT_EQ(OwnNameHostPath(a, "VZTRIM.REC"), a + "VZTRIM.REC");  // the listing is held
  std::ofstream(a + "MESSAGES.dbt") << "since";
  ListingCounter counting;
  SetFs(&counting);
  EraseHeldOtherLetterCases(a + "MESSAGES.DBT");
  EraseHeldOtherLetterCases(a + "other.dbt");  // the name in upper case is another case too
  SetFs(nullptr);
  EXPECT_EQ(counting.listings, 0);
  struct Case {
    std::string name;
    bool kept;
  };
  const Case cases[] = {
      {"MESSAGES.DBT", true},  {"messages.dbt", false},
      {"Messages.Dbt", false}, {"MESSAGES.dbt", true},  // made after the listing
      {"messages.dbf", true},                           // another name
      {"other.dbt", true},     {"OTHER.DBT", false},
  };
  for (const Case& c : cases) EXPECT_EQ(std::filesystem::exists(a + c.name), c.kept) << c.name;
  ForgetHeldListing();
}

}  // namespace
}  // namespace platform
