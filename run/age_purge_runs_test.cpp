// The R pass's purge by age, in whole runs of the program at a clock the test
// sets (1 March 2026, 05:30:00): an area table with a MAXDAYS field, a table
// of areas each holding one case (dates before, at and after the limit, both
// date forms, unreadable dates, a newer record among older ones, the clock
// guards, MAXDAYS 0 and negative, MAXMSGS beside it), the bases read back by
// dbfread and python3-dbf, the last-read files and the texts checked; and an
// area table without the field, which purges nothing by age.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "library/run_context.h"
#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/program.h"
#include "run/run_test_support.h"
#include "run/startup.h"
#include "tables/engine_test_support.h"

namespace run::testing {
namespace {

using tables::testing::ReadBytes;

// The run's clock: 1 March 2026, 05:30:00, whenever it is read.
class MarchClock : public platform::Clock {
 public:
  platform::LocalTime Now() override { return {1, 3, "05:30:00", 2026}; }
  int64_t MonotonicMillis() override { return ++millis_; }

 private:
  int64_t millis_ = 0;
};

// 30 days before the run is 30 January 2026, 05:30:00.
constexpr const char* kOld = "01 Jan 26  00:00:00";
constexpr const char* kOldOtherForm = "Thu 01 Jan 26 10:00";
constexpr const char* kJustBefore = "30 Jan 26  05:29:59";
constexpr const char* kAtLimit = "30 Jan 26  05:30:00";
constexpr const char* kAfterLimit = "Fri 30 Jan 26 05:31";
constexpr const char* kNew = "28 Feb 26  12:00:00";
constexpr const char* kAhead = "02 Mar 26  05:30:01";  // a day and a second ahead
constexpr const char* kUnreadable = "sometime last year";

struct AreaCase {
  const char* what;
  const char* maxdays;  // the MAXDAYS field's value, as Python writes it
  int max;
  std::vector<const char*> dates;  // of records 1, 2, ...
  const char* updated;             // the base's last update (y, m, d)
  std::vector<int> kept;           // the old numbers of the records kept
  const char* log_line;            // a line the log holds for the area, or ""
};

// Area i of the table is case i - 1. Area 1 also has last-read files.
const std::vector<AreaCase>& Cases() {
  static const std::vector<AreaCase> cases = {
      {"both forms, just before the limit go; at the limit the run ends",
       "30",
       100,
       {kOld, kOld, kOldOtherForm, kJustBefore, kAtLimit, kOld, kNew, kNew, kNew, kNew},
       "(126, 2, 20)",
       {1, 5, 6, 7, 8, 9, 10},
       "* RENUM 3 msgs. older than 30 days in Area 1"},
      {"one minute after the limit stays",
       "30",
       100,
       {kOld, kOld, kAfterLimit, kOld, kNew},
       "(126, 2, 20)",
       {1, 3, 4, 5},
       "* RENUM 1 msgs. older than 30 days in Area 2"},
      {"MAXMSGS trims further than the age",
       "30",
       3,
       {kOld, kOld, kOld, kNew, kNew, kNew, kNew, kNew, kNew, kNew},
       "(126, 2, 20)",
       {1, 8, 9, 10},
       "* RENUM Killed 6 msgs. in Area 3"},
      {"the age trims further than MAXMSGS",
       "30",
       8,
       {kOld, kOld, kOld, kOld, kOld, kOld, kNew, kNew, kNew, kNew},
       "(126, 2, 20)",
       {1, 7, 8, 9, 10},
       "* RENUM Killed 5 msgs. in Area 4"},
      {"MAXDAYS 0 purges nothing",
       "0",
       100,
       {kOld, kOld, kOld, kNew},
       "(126, 2, 20)",
       {1, 2, 3, 4},
       "* RENUM No deleted msgs. in Area 5"},
      {"MAXDAYS negative purges nothing",
       "-5",
       100,
       {kOld, kOld, kOld, kNew},
       "(126, 2, 20)",
       {1, 2, 3, 4},
       "* RENUM No deleted msgs. in Area 6"},
      {"the clock earlier than the base's last update",
       "30",
       100,
       {kOld, kOld, kOld, kNew},
       "(126, 3, 2)",
       {1, 2, 3, 4},
       "* RENUM No purge by age in Area 7: the clock is earlier than the base's last update"},
      {"the newest record more than a day ahead",
       "30",
       100,
       {kOld, kOld, kOld, kAhead},
       "(126, 2, 20)",
       {1, 2, 3, 4},
       "* RENUM No purge by age in Area 8: its newest message is dated more than a day ahead"},
      {"an unreadable date counts as new",
       "30",
       100,
       {kOld, kUnreadable, kOld, kOld, kNew},
       "(126, 2, 20)",
       {1, 2, 3, 4, 5},
       "* RENUM 0 msgs. older than 30 days in Area 9"},
      {"a newer record among older ones ends the run",
       "30",
       100,
       {kOld, kOld, kNew, kOld, kOld, kNew},
       "(126, 2, 20)",
       {1, 3, 4, 5, 6},
       "* RENUM 1 msgs. older than 30 days in Area 10"},
      {"the clock guard leaves MAXMSGS's trim",
       "30",
       2,
       {kOld, kOld, kOld, kOld, kAhead},
       "(126, 2, 20)",
       {1, 4, 5},
       "* RENUM Killed 2 msgs. in Area 11"},
  };
  return cases;
}

std::string PyList(const std::vector<const char*>& texts) {
  std::string out = "[";
  for (const char* t : texts) out += std::string("'") + t + "', ";
  return out + "]";
}

class AgePurgeRunTest : public ChildRunsTest {
 protected:
  std::string Root() const { return dir_ / "sys"; }
  std::string Area(int i) const { return Root() + "/AREA" + std::to_string(i); }

  // A system of the cases' areas. With_field: the area table holds MAXDAYS
  // (as its first field, three wide); without it, the usual three fields.
  void Build(bool with_field) {
    std::string cases = "cases = [\n";
    for (const AreaCase& c : Cases()) {
      cases += std::string("  (") + c.maxdays + ", " + std::to_string(c.max) + ", " +
               PyList(c.dates) + ", " + c.updated + "),\n";
    }
    cases += "]\n";
    const std::string script =
        std::string("import os, struct, sys\nsys.path.insert(0, '") + VADIZOD_SOURCE_DIR +
        "/tests')\nimport sysbuild, fast_base\n" + "root = '" + Root() +
        "'\nwith_field = " + (with_field ? "True" : "False") + "\n" + cases + R"PY(
sy = sysbuild.make_system(root, areas=[dict(name='AREA%d' % i, max=c[1], base=False)
                                       for i, c in enumerate(cases, 1)])
if with_field:
    os.remove(sysbuild.find_ci(root, 'MSGDEF.dbf'))
    sysbuild._create_table(os.path.join(root, 'MSGDEF'),
                           'MAXDAYS N(3,0); PATH C(60); MSGDESC C(40); MAXMSGS N(5,0)',
                           [(c[0], a['path'], a['desc'], c[1])
                            for c, a in zip(cases, sy.areas)])
for i, c in enumerate(cases, 1):
    d = sy.area_dir(i)
    records = [(sysbuild.message_header(subject='R%d' % n, date=date), b'Body %d.\r' % n)
               for n, date in enumerate(c[2], 1)]
    fast_base.write_base(d, records)
    with open(os.path.join(d, 'MESSAGES.DBF'), 'r+b') as f:
        f.seek(1)
        f.write(bytes(c[3]))
d = sy.area_dir(1)
open(os.path.join(d, 'lastread.qdx'), 'wb').write(
    b'John Smith    6\r\nMary Jones    3\r\nAl Bee    7\r\n')
open(os.path.join(d, 'lastread'), 'wb').write(struct.pack('<hh', 1, 8))
)PY";
    tables::testing::RunPython(dir_, script);
  }

  // "vadizod R" in a child at the March clock; the exit status, the
  // transcript in *out.
  int RunR(std::string* out) {
    const std::string root = Root();
    platform::ChildOutcome outcome =
        RunProgramInChild(root, "R", dir_ / "stdout", dir_ / "stderr", 60000, [] {
          static MarchClock clock;
          platform::SetClock(&clock);
        });
    *out = ReadBytes(dir_ / "stdout");
    return outcome.exited ? outcome.status : -1;
  }

  // Each area's records as "1 5 6" (the numbers in their subjects), as
  // dbfread reads the base, then " | " and the same as python3-dbf reads
  // it; the layout rules every written table keeps are checked as well.
  std::vector<std::string> Kept() {
    const std::string script = std::string("import sys\nsys.path.insert(0, '") +
                               VADIZOD_SOURCE_DIR + "/tests')\nimport sysbuild\nroot = '" + Root() +
                               "'\ncount = " + std::to_string(Cases().size()) + R"PY(
for i in range(1, count + 1):
    path = sysbuild.find_ci('%s/AREA%d' % (root, i), 'MESSAGES.DBF')
    sysbuild.check_table_files(path)
    def numbers(records):
        assert not any(r['_deleted'] for r in records)
        return ' '.join(sysbuild.parse_header(r['HEADER'])['subject'][1:].decode()
                        for r in records)
    print(numbers(sysbuild.read_table(path)) + ' | ' +
          numbers(sysbuild.read_table_dbf(path)))
)PY";
    std::istringstream lines(tables::testing::RunPython(dir_, script));
    std::vector<std::string> out;
    for (std::string line; std::getline(lines, line);) out.push_back(line);
    return out;
  }

  static std::string Numbers(const std::vector<int>& kept) {
    std::string out;
    for (int n : kept) out += (out.empty() ? "" : " ") + std::to_string(n);
    return out;
  }
  static bool Shows(const std::string& out, const std::string& line) {
    std::istringstream lines(out);
    for (std::string got; std::getline(lines, got);) {
      got.erase(0, got.find_first_not_of(" \r"));
      got.erase(got.find_last_not_of(" \r") + 1);
      if (got == line) return true;
    }
    return false;
  }
  std::string Log() const { return ReadBytes(Root() + "/ACTIVITY.LOG"); }
  // The log holds the line (the marker "*" and the rest after the node).
  bool Logs(const std::string& line) const {
    return Log().find(line.substr(1) + "\r\n") != std::string::npos;
  }

  tables::testing::TempDir dir_;
};

TEST_F(AgePurgeRunTest, EachAreaLosesItsOldRecordsAndNoMore) {
  Build(true);
  std::string out;
  ASSERT_EQ(RunR(&out), 0) << ReadBytes(dir_ / "stderr");
  const std::vector<std::string> kept = Kept();
  ASSERT_EQ(kept.size(), Cases().size());
  for (size_t i = 0; i < Cases().size(); ++i) {
    const AreaCase& c = Cases()[i];
    SCOPED_TRACE(std::string("area ") + std::to_string(i + 1) + ": " + c.what);
    const std::string numbers = Numbers(c.kept);
    EXPECT_EQ(kept[i], numbers + " | " + numbers);
    EXPECT_TRUE(Logs(c.log_line)) << Log();
  }
  // The trim's figures are the records removed and those left after record
  // 1, the age's line beside them; none where MAXDAYS is not above 0.
  for (const char* line :
       {"* RENUM Killed 3 msgs. in Area 1", "* RENUM 6 Messages in Area 1",
        "* RENUM 3 users in Area 1", "* RENUM 2 msgs. older than 30 days in Area 3"}) {
    EXPECT_TRUE(Logs(line)) << line << "\n" << Log();
  }
  EXPECT_FALSE(Logs("* RENUM 0 msgs. older than 30 days in Area 5")) << Log();
  EXPECT_FALSE(Logs("* RENUM 0 msgs. older than 30 days in Area 6")) << Log();
  EXPECT_TRUE(Logs("* RENUM 5 msgs. older than 30 days in Area 4")) << Log();
  EXPECT_TRUE(Shows(out, "Deleting messages 2 through 4")) << out;
  EXPECT_TRUE(Shows(out, "Older than 30 days: 3")) << out;
  EXPECT_TRUE(Shows(out, "No purge by age: its newest message is dated more than a day ahead"))
      << out;

  // Area 1's pointers moved with the age's kill number 4: 6 becomes 3, 3 is
  // purged, 7 becomes 4; the area pointer 8 becomes 5, its first word the
  // count before the trim.
  EXPECT_EQ(ReadBytes(Area(1) + "/lastread.qdx"), "John Smith    3\r\n\r\nAl Bee    4\r\n\x1a");
  EXPECT_EQ(ReadBytes(Area(1) + "/lastread"), std::string("\x0a\x00\x05\x00", 4));
  EXPECT_TRUE(Shows(out, "Mary Jones Purged from Lastread.Qdx")) << out;
}

TEST_F(AgePurgeRunTest, WithoutTheFieldNothingGoesByAge) {
  Build(false);
  std::string out;
  ASSERT_EQ(RunR(&out), 0) << ReadBytes(dir_ / "stderr");
  const std::vector<std::string> kept = Kept();
  ASSERT_EQ(kept.size(), Cases().size());
  // Areas 3, 4 and 11 (MAXMSGS 3, 8 and 2) trim by the count alone.
  for (size_t i = 0; i < Cases().size(); ++i) {
    SCOPED_TRACE(std::string("area ") + std::to_string(i + 1));
    const size_t count = Cases()[i].dates.size();
    std::vector<int> all;
    if (i == 2) {
      all = {1, 8, 9, 10};
    } else if (i == 3) {
      all = {1, 3, 4, 5, 6, 7, 8, 9, 10};
    } else if (i == 10) {
      all = {1, 4, 5};
    } else {
      for (size_t n = 1; n <= count; ++n) all.push_back(static_cast<int>(n));
    }
    EXPECT_EQ(kept[i], Numbers(all) + " | " + Numbers(all));
  }
  EXPECT_EQ(Log().find("older than"), std::string::npos) << Log();
  EXPECT_EQ(Log().find("purge by age"), std::string::npos) << Log();
  EXPECT_EQ(out.find("Older than"), std::string::npos) << out;
  EXPECT_EQ(ReadBytes(Area(1) + "/lastread"), std::string("\x01\x00\x08\x00", 4));
}

}  // namespace
}  // namespace run::testing
