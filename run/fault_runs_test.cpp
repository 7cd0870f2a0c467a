// The whole program under failing file calls: for each pass or tool (LR, D,
// DLR, --repair, --check, --dry-run), each kind of call (write, create,
// rename, erase, lock, sync, open, read, a short read, the question whether
// a directory's entries may be erased) and N = 1, 2, ... until a run meets
// no fault, the N-th call fails once, or from then on every time, on a small
// system. Each run is a child process of its own in a fresh copy of the
// system. It must end normally, or with the standard error report (the check
// and the preview also with status 4, and changing not one byte); afterwards
// the tables read whole, no stored message is lost (each is in its base or
// still a file, unless D erased it; none in it twice), and a clean run of LR
// after it settles the area: every message loaded, once, the base trimmed,
// the last-read pointers on the same messages as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "library/run_context.h"
#include "platform/child_process.h"
#include "platform/doubles/faulty_files.h"
#include "platform/files.h"
#include "platform/program.h"
#include "run/run_test_support.h"
#include "run/startup.h"
#include "tables/engine_test_support.h"
#include "tables/memory_variable_file.h"
#include "tables/table_engine.h"

namespace platform {
// A kind of fault is shown by its name.
void PrintTo(FaultKind kind, std::ostream* os) { *os << FaultKindName(kind); }
}  // namespace platform

namespace run::testing {
namespace {

namespace fs = std::filesystem;
using platform::FaultKind;
using tables::testing::ReadBytes;

constexpr int kRunTimeoutMs = 5000;

// Area 1: ten old records, three stored messages (one with SEEN-BY lines, one
// over two memo blocks), a maximum of 5, user and area last-read files
// pointing at old records. Area 2: two old records within its maximum, two
// stored messages and a high-water-mark message.
//
// The fixtures: "bases" as above; "new", the same stored messages with no
// base in either area (both made from the template by the run); "torn", as
// "bases" with an eleventh record in area 1 whose memo never reached the
// disk (the memo file ends before it), which the first open cuts back.
// OLDS gets the old records' subjects that are to stay, one line per area.
constexpr const char* kFixtures[] = {"bases", "new", "torn"};

constexpr const char* kBuildScript = R"PY(
sy = sysbuild.make_system(ROOT, areas=[dict(name='AREA1', max=5, base=False),
                                       dict(name='AREA2', max=50, base=False)])
def old(area, i):
    return (sysbuild.message_header(subject='OLD%d-%02d' % (area, i)),
            (b'Old body %d of area %d.\r' % (i, area)) * (1 + 40 * (i == 3)))
d1, d2 = sy.area_dir(1), sy.area_dir(2)
olds = {1: [], 2: []}
if FIXTURE != 'new':
    sysbuild.make_base(d1, [old(1, i) for i in range(1, 11 + (FIXTURE == 'torn'))])
    sysbuild.make_base(d2, [old(2, i) for i in range(1, 3)])
    olds = {1: ['OLD1-%02d' % i for i in range(1, 11)], 2: ['OLD2-01', 'OLD2-02']}
if FIXTURE == 'torn':
    dbf = sysbuild.find_ci(d1, 'MESSAGES.DBF')
    data = open(dbf, 'rb').read()
    header, length = struct.unpack('<HH', data[8:12])
    block = int(data[header + 10 * length + 191:header + 10 * length + 201])
    dbt = sysbuild.find_ci(d1, 'MESSAGES.DBT')
    os.truncate(dbt, block * 512)
with open(OLDS, 'w') as out:
    for area in (1, 2):
        out.write(' '.join(olds[area]) + '\n')
sy.write_msg(1, 20, sysbuild.stored_message(subject='NEW1-20',
             body=b'First new one.\rSEEN-BY: 250/1 2\r\x01PATH: 250/1\r'))
sy.write_msg(1, 21, sysbuild.stored_message(subject='NEW1-21',
             body=b'Long line \x8d\n' * 80))
sy.write_msg(1, 22, sysbuild.stored_message(subject='NEW1-22', body=b'Third.\r'))
sy.write_msg(2, 5, sysbuild.stored_message(subject='NEW2-5', body=b'Area two.\r'))
sy.write_msg(2, 1, sysbuild.stored_message(subject='NEW2-1',
             body=b'This message is used to store the high water mark.\r'))
sy.write_msg(2, 7, sysbuild.stored_message(subject='NEW2-7', body=b''))
open(os.path.join(d1, 'lastread.qdx'), 'wb').write(
    b'John Smith   10\r\nMary Jones    5\r\nSysop    9\r\n\x1a')
open(os.path.join(d1, 'lastread'), 'wb').write(struct.pack('<hh', 10, 8))
open(os.path.join(d2, 'lastread.qdx'), 'wb').write(b'Ann Lee    2\r\n\x1a')
# What the L pass stores for each message, as the black-box tests expect it.
with open(EXPECTED, 'w') as out:
    for area, d in (('AREA1', d1), ('AREA2', d2)):
        for name in sorted(os.listdir(d)):
            if name.endswith('.MSG'):
                data = open(os.path.join(d, name), 'rb').read()
                head, body = sysbuild.expected_load(data)
                out.write('%s %s %d %s %s\n' % (area, name, sysbuild.is_high_water_mark(
                                                 sysbuild.msg_number(name), data),
                                                 head.hex() or '-', body.hex() or '-'))
)PY";

// What the L pass stores for a stored message, as the build script says.
struct Expected {
  std::string header, body;
  bool skipped = false;  // the high-water-mark message
};

struct Message {
  std::string file;  // the name in the area directory
  std::string bytes;
  Expected record;
};

std::string FromHex(const std::string& hex) {
  std::string bytes;
  if (hex == "-") return bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

// A pass or tool the faults are met in: its words, and whether it may
// change anything (the check and the preview change nothing) and whether it
// erases stored messages unloaded (D).
struct Tool {
  const char* name;
  const char* words;
  bool read_only;
  bool erases;
};

constexpr Tool kTools[] = {
    {"LR", "LR", false, false},        {"D", "D", false, true},
    {"DLR", "DLR", false, true},       {"repair", "--repair 1", false, false},
    {"check", "--check", true, false}, {"dry_run", "--dry-run LR", true, false},
};

// The tool's index in kTools, the kind, the fixture's index in kFixtures.
using FaultRun = std::tuple<int, FaultKind, int>;

// Every file under root with its bytes, to be compared byte for byte.
std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    files[fs::relative(e.path(), root).string()] =
        e.is_regular_file() ? ReadBytes(e.path().string()) : "";
  }
  return files;
}

struct Area {
  std::string dir;                        // under the system's root
  std::vector<std::string> old_subjects;  // the old records that are to stay
  std::vector<Message> messages;
};

// The areas of each fixture, by its index in kFixtures.
using FixtureAreas = std::vector<std::vector<Area>>;

class FaultRunsTest : public ChildRunsTest, public ::testing::WithParamInterface<FaultRun> {
 protected:
  static void SetUpTestSuite() {
    if (!platform::ChildProcessesAvailable()) return;
    template_ = new tables::testing::TempDir();
    areas_ = new FixtureAreas();
    for (const char* fixture : kFixtures) {
      const std::string dir = *template_ / fixture;
      fs::create_directories(dir);
      const std::string expected = dir + "/expected";
      const std::string olds = dir + "/olds";
      RunScript(
          *template_,
          {{"ROOT", dir + "/sys"}, {"EXPECTED", expected}, {"OLDS", olds}, {"FIXTURE", fixture}},
          kBuildScript);
      std::map<std::string, Expected> records_of;  // by area and file name
      std::istringstream lines(ReadBytes(expected));
      std::string area_dir, file, header, body;
      int skipped = 0;
      while (lines >> area_dir >> file >> skipped >> header >> body) {
        records_of[area_dir + "/" + file] = {FromHex(header), FromHex(body), skipped != 0};
      }
      std::istringstream old_lines(ReadBytes(olds));
      std::vector<Area>& areas = areas_->emplace_back();
      for (const char* name : {"AREA1", "AREA2"}) {
        Area area;
        area.dir = name;
        std::string line;
        std::getline(old_lines, line);
        std::istringstream subjects(line);
        for (std::string s; subjects >> s;) area.old_subjects.push_back(s);
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(dir + "/sys/" + name)) {
          if (e.path().extension() == ".MSG") files.push_back(e.path());
        }
        std::sort(files.begin(), files.end());
        for (const fs::path& p : files) {
          Message m{p.filename().string(), ReadBytes(p.string()), {}};
          auto it = records_of.find(std::string(name) + "/" + m.file);
          EXPECT_NE(it, records_of.end()) << m.file;
          if (it != records_of.end()) m.record = it->second;
          area.messages.push_back(m);
        }
        areas.push_back(area);
      }
    }
  }
  static void TearDownTestSuite() {
    delete areas_;
    delete template_;
  }

  int Fixture() const { return std::get<2>(GetParam()); }
  const std::vector<Area>& Areas() const { return (*areas_)[static_cast<size_t>(Fixture())]; }
  std::string Template() const { return *template_ / kFixtures[Fixture()] + std::string("/sys"); }

  std::string Root() const { return run_dir_.path() + "/sys"; }
  std::string AreaDir(const Area& a) const { return Root() + "/" + a.dir; }

  // One run of the program's words on the copy, with the faulty file system
  // in place when faulty is given. Returns a text of what went wrong, if
  // anything.
  std::string RunProgram(platform::FaultyFileSystem* faulty, int* faults,
                         const Tool& tool = kTools[0]) {
    const std::string err = run_dir_ / "stderr";
    const std::string out = run_dir_ / "stdout";
    int* counters = shared_;
    counters[0] = 0;
    const std::string root = Root();
    platform::ChildOutcome outcome =
        RunProgramInChild(root, tool.words, out, err, kRunTimeoutMs, [&] {
          if (faulty != nullptr) {
            faulty->CountFaultsInto(counters);
            platform::SetFs(faulty);
          }
        });
    *faults = counters[0];
    const std::string report = ReadBytes(err);
    if (outcome.timed_out) return "the run hung";
    if (!outcome.exited) return "the run died on signal " + std::to_string(outcome.signal);
    if (outcome.status == 0 && report.empty()) return "";
    // The check's findings, the preview's stops; the preview's refusal of an
    // area table it cannot read; the repair's own refusal, on the screen.
    if (tool.read_only && outcome.status == platform::kExitCheckFound && report.empty()) return "";
    if (tool.read_only && outcome.status == platform::kExitNoRun &&
        report.rfind("vadizod: ", 0) == 0) {
      return "";
    }
    if (outcome.status == 1 && report.empty() &&
        ReadBytes(out).find("Can't repair") != std::string::npos) {
      return "";
    }
    if (outcome.status == 1 && report.rfind("\r\nError", 0) == 0) {
      // Reports of faults confined to an area, each ended by a line end as
      // the run goes on, then at most one that ended the run: the end's
      // closing of the tables must not fail again.
      for (size_t at = report.find("\r\nError", 1); at != std::string::npos;
           at = report.find("\r\nError", at + 1)) {
        if (report.compare(at - 2, 2, "\r\n") != 0) return "more than one error report: " + report;
      }
      return "";
    }
    return "status " + std::to_string(outcome.status) + ", standard error: " + report;
  }

  // What a run left: every table reads whole, every stored message that is
  // not a file any more is in its base (the high-water-mark message never),
  // once. An area whose trim awaits its settling (a
  // rename after the commit point failed) is checked after the clean run.
  std::string CheckAfterFaultyRun(bool erases) {
    std::string problems;
    for (const Area& area : Areas()) {
      const std::string dir = AreaDir(area);
      if (!fs::exists(dir + "/MESSAGES.DBF") && !fs::exists(dir + "/VZTRIM.DBF")) {
        // A base to be made by the run may not be there yet: then every
        // stored message is.
        if (!area.old_subjects.empty()) problems += area.dir + ": no base; ";
        for (const Message& m : area.messages) {
          if (!fs::exists(dir + "/" + m.file)) problems += area.dir + "/" + m.file + " lost; ";
        }
        continue;
      }
      bool settling = fs::exists(dir + "/VZTRIM.DBT") || fs::exists(dir + "/VZTRIM.QDX") ||
                      fs::exists(dir + "/VZTRIM.LRD") || !fs::exists(dir + "/MESSAGES.DBF");
      if (settling) continue;
      std::vector<Record> records;
      std::string error;
      if (!ReadBase(dir + "/MESSAGES.DBF", &records, &error)) {
        // A torn tail that no open has cut back yet reads as damage: the
        // clean run after settles it.
        if (std::string(kFixtures[Fixture()]) == "torn" && area.dir == "AREA1") continue;
        problems += area.dir + ": base unreadable: " + error + "; ";
        continue;
      }
      problems += CheckMessages(area, records, false, erases);
    }
    return problems;
  }

  // With erases (D ran), a stored message may be neither a file nor in its
  // base any more.
  std::string CheckMessages(const Area& area, const std::vector<Record>& records, bool all_loaded,
                            bool erases = false) {
    std::string problems;
    const std::string dir = AreaDir(area);
    for (const Message& m : area.messages) {
      int in_base = 0;
      for (const Record& r : records) {
        if (!r.deleted && r.header == m.record.header && r.body == m.record.body) ++in_base;
      }
      const bool file_left = fs::exists(dir + "/" + m.file);
      if (file_left && ReadBytes(dir + "/" + m.file) != m.bytes) problems += m.file + " changed; ";
      if (m.record.skipped) {
        if (in_base != 0) problems += m.file + " (high-water mark) loaded; ";
        if (all_loaded && file_left) problems += m.file + " left; ";
        continue;
      }
      if (in_base == 0 && !file_left && !erases) problems += area.dir + "/" + m.file + " lost; ";
      if (in_base > 1) problems += m.file + " loaded " + std::to_string(in_base) + " times; ";
      if (in_base > 1) duplicates_ += in_base - 1;
      if (all_loaded && file_left) problems += m.file + " not loaded; ";
      if (all_loaded && in_base == 0 && !erases) problems += m.file + " not loaded; ";
    }
    // The first record stays first; the old records kept are the newest ones,
    // in their order. In a base the run made, the first record is the first
    // message loaded, which a message that could not be read at its turn
    // leaves to the next; D leaves such a base empty.
    if (area.old_subjects.empty()) {
      if (records.empty() && all_loaded && !erases) problems += area.dir + ": nothing loaded; ";
    } else {
      problems += CheckOldRecordOrder(area.dir, area.old_subjects, records);
    }
    return problems;
  }

  // The clean run after the faulty one, then the full check: nothing left to
  // load or settle, area 1 trimmed to its maximum, the pointers on their
  // messages, the memory-variable file holding the count of all records.
  std::string RecoverAndCheck(bool erases) {
    int none = 0;
    std::string problems = RunProgram(nullptr, &none);
    if (!problems.empty()) return "clean run after it: " + problems;
    long total = 0;
    for (const Area& area : Areas()) {
      const std::string dir = AreaDir(area);
      for (const char* t : {"VZTRIM.DBF", "VZTRIM.DBT", "VZTRIM.QDX", "VZTRIM.LRD"}) {
        if (fs::exists(dir + "/" + t)) problems += area.dir + ": " + t + " left; ";
      }
      std::vector<Record> records;
      std::string error;
      if (!ReadBase(dir + "/MESSAGES.DBF", &records, &error)) {
        problems += area.dir + ": base unreadable after the clean run: " + error + "; ";
        continue;
      }
      total += static_cast<long>(records.size());
      problems += CheckMessages(area, records, true, erases);
      for (const Record& r : records) {
        if (r.deleted) problems += area.dir + ": marked record left; ";
      }
      if (area.dir == "AREA1" && !area.old_subjects.empty()) problems += CheckArea1(records);
      if (area.dir == "AREA2" && ReadBytes(dir + "/lastread.qdx") != "Ann Lee    2\r\n\x1a") {
        problems += "AREA2: user last-read file changed; ";
      }
    }
    // The count is taken after the L pass, before the R pass trims.
    const std::string mem = ReadBytes(Root() + "/NUMMSGS.MEM");
    bool mem_ok = false;
    for (long n = total; n <= total + 20; ++n) {
      mem_ok = mem_ok || mem == tables::MemoryVariableFileBytes("NUMMSGS", static_cast<double>(n));
    }
    if (!mem_ok) problems += "NUMMSGS.MEM does not hold the count of all records; ";
    return problems;
  }

  // Area 1 holds MAX + 1 records, its pointers on the messages they named.
  std::string CheckArea1(const std::vector<Record>& records) {
    std::string problems;
    if (static_cast<long>(records.size()) != kArea1Max + 1) {
      problems += "AREA1: " + std::to_string(records.size()) + " records; ";
    }
    int wrong = 0;
    return problems + CheckMovedPointers(AreaDir(Areas()[0]), records, &wrong);
  }

  // The bases as python3-dbf and dbfread read them: the records of the
  // engine's count, in order. dbfread reads to the closing 1Ah whatever the
  // count says, so a record written past the count by a failed append
  // (complete or torn) shows there only; such states are counted.
  void CheckWithPython(const std::string& what) {
    std::string script = "subject = lambda r: r['HEADER'][72:144].split(b'\\0')[0].decode()\n";
    for (const Area& area : Areas()) {
      const std::string dbf = AreaDir(area) + "/MESSAGES.DBF";
      std::vector<Record> records;
      std::string error;
      if (!fs::exists(dbf) || !ReadBase(dbf, &records, &error)) continue;
      std::string subjects;
      for (const Record& r : records) {
        if (!r.deleted) subjects += "'" + Subject(r.header) + "',";
      }
      script += "want = [" + subjects +
                "]\n"
                "b = sysbuild.read_table_dbf('" +
                dbf +
                "')\n"
                "assert [subject(r) for r in b if not r['_deleted']] == want, (b, want)\n"
                "try:\n"
                "    a = [subject(r) for r in sysbuild.read_table('" +
                dbf +
                "') if not r['_deleted']]\n"
                "except Exception as e:\n"
                "    a = want + ['unreadable']\n"
                "assert a[:len(want)] == want, (a, want)\n"
                "if len(a) > len(want): print('past the count')\n";
    }
    ++python_checks_;
    std::string out = RunScript(run_dir_, {}, script);
    if (out == "past the count\n") {
      ++past_count_;
    } else {
      EXPECT_EQ(out, "") << what;
    }
  }

  void SetUp() override {
    ChildRunsTest::SetUp();
    if (IsSkipped()) return;
    fs::copy(Template(), Root(), fs::copy_options::recursive);
  }
  void Fresh() {
    fs::remove_all(Root());
    fs::copy(Template(), Root(), fs::copy_options::recursive);
  }
  void TearDown() override { platform::SetEndThrows(false); }

  static inline tables::testing::TempDir* template_ = nullptr;
  static inline FixtureAreas* areas_ = nullptr;
  tables::testing::TempDir run_dir_;
  int duplicates_ = 0;
  int python_checks_ = 0;
  int past_count_ = 0;
};

TEST_P(FaultRunsTest, EveryRunEndsCleanlyAndLosesNoMessage) {
  const Tool& tool = kTools[std::get<0>(GetParam())];
  const FaultKind kind = std::get<1>(GetParam());
  int runs = 0, faults_total = 0, error_ends = 0;
  for (bool every_time : {false, true}) {
    for (int nth = 1;; ++nth) {
      Fresh();
      const std::map<std::string, std::string> before =
          tool.read_only ? Tree(Root()) : std::map<std::string, std::string>();
      platform::FaultyFileSystem faulty;
      faulty.Arm(kind, nth, every_time);
      int faults = 0;
      std::string what = std::string(tool.words) + ", " + platform::FaultKindName(kind) + " " +
                         std::to_string(nth) + (every_time ? " and every later one" : " once") +
                         " fails: ";
      std::string problems = RunProgram(&faulty, &faults, tool);
      ++runs;
      faults_total += faults;
      if (ReadBytes(run_dir_ / "stderr").rfind("\r\nError", 0) == 0) ++error_ends;
      if (problems.empty() && tool.read_only && Tree(Root()) != before) {
        problems = "the files changed; ";
      }
      if (problems.empty()) problems = CheckAfterFaultyRun(tool.erases);
      if (problems.empty() && nth % 7 == 1) CheckWithPython(what);
      if (problems.empty()) problems = RecoverAndCheck(tool.erases);
      EXPECT_EQ(problems, "") << what;
      if (faults == 0 || nth > 500) break;
    }
  }
  std::printf(
      "[ fault runs ] %s, %s: %d runs, %d faults injected, %d error reports, %d duplicates; "
      "%d states read by python3-dbf and dbfread, %d with records past the count for dbfread\n",
      tool.words, platform::FaultKindName(kind), runs, faults_total, error_ends, duplicates_,
      python_checks_, past_count_);
}

std::string RunName(const ::testing::TestParamInfo<FaultRun>& info) {
  const int fixture = std::get<2>(info.param);
  return std::string(kTools[std::get<0>(info.param)].name) + "_" +
         platform::FaultKindName(std::get<1>(info.param)) +
         (fixture == 0 ? "" : std::string("_") + kFixtures[fixture]);
}

// Every kind; among the failed opens, a last-read file that cannot be read
// keeps the area's trim from going on, so no pointer is left on the old
// numbers.
const auto kAllKinds =
    ::testing::Values(FaultKind::kWrite, FaultKind::kCreate, FaultKind::kRename, FaultKind::kErase,
                      FaultKind::kLock, FaultKind::kSync, FaultKind::kRead, FaultKind::kShortRead,
                      FaultKind::kMayErase, FaultKind::kOpen);

INSTANTIATE_TEST_SUITE_P(Kinds, FaultRunsTest,
                         ::testing::Combine(::testing::Range(0,
                                                             static_cast<int>(std::size(kTools))),
                                            kAllKinds, ::testing::Values(0)),
                         RunName);

// The bases made new by the run (the template, the new bases' renames), and
// a torn tail cut back at the first open, under the passes and the tools
// that write: LR, DLR and the repair.
INSTANTIATE_TEST_SUITE_P(Fixtures, FaultRunsTest,
                         ::testing::Combine(::testing::Values(0, 2, 3), kAllKinds,
                                            ::testing::Values(1, 2)),
                         RunName);

}  // namespace
}  // namespace run::testing
