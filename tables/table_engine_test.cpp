// The table engine against independent readers and writers: tables written
// here are read byte for byte by python3-dbf and python3-dbfread, tables
// written by python3-dbf are read here, and the file layout is checked.
#include "tables/table_engine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "tables/engine_test_support.h"

namespace tables {
namespace {

using testing::EngineTest;
using testing::ReadBytes;
using testing::RunPython;

uint32_t Le32(const std::string& bytes, size_t at) {
  return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8 |
         static_cast<unsigned char>(bytes[at + 2]) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

// The texts the message base must carry through unchanged.
struct Message {
  std::string header;
  std::string body;
};

std::vector<Message> Messages() {
  std::string header(190, ' ');
  header.replace(0, 12, std::string("From\0Sysop\x8d\xe9", 12));
  header[100] = '\0';
  header[189] = '\xff';
  std::string big;
  for (int i = 0; i < 100 * 1024; ++i) big += static_cast<char>(i % 251 == 26 ? 27 : i % 251);
  return {{header, std::string("Hello\x8d\0world\r\nline two\r\n", 24)},
          {"short", big},
          {"no body", ""},
          {std::string(190, 'x'), "last"}};
}

using TableEngineTest = EngineTest;

TEST_F(TableEngineTest, WrittenTablesReadTheSameInBothPythonReaders) {
  testing::MakeMessageBase(dir_ / "new_stru", dir_ / "MESSAGES");
  CloseTable();
  ASSERT_TRUE(OpenTable(dir_ / "MESSAGES", false));  // shared: appends under the header lock
  for (const Message& m : Messages()) {
    AppendBlank();
    ReplaceText("HEADER", m.header);
    ReplaceText("body", m.body);
    Commit();
  }
  CloseTable();

  std::string dbf = ReadBytes(dir_ / "MESSAGES.DBF");
  std::string dbt = ReadBytes(dir_ / "MESSAGES.DBT");
  ASSERT_EQ(dbf.size(), 97u + 4 * 201 + 1);
  EXPECT_EQ(dbf[0], '\x83');
  EXPECT_EQ(Le32(dbf, 4), 4u);
  EXPECT_EQ(dbf.substr(8, 4), std::string("\x61\x00\xc9\x00", 4));
  EXPECT_EQ(dbf.substr(32, 12), std::string("HEADER\0\0\0\0\0C", 12));
  EXPECT_EQ(dbf[96], '\x0d');
  EXPECT_EQ(dbf.back(), '\x1a');
  EXPECT_EQ(dbf.substr(97 + 201 * 2 + 191, 10), std::string(10, ' '));  // empty memo: blanks
  ASSERT_EQ(dbt.size() % 512, 0u);
  EXPECT_EQ(Le32(dbt, 0), dbt.size() / 512);
  EXPECT_EQ(dbt.substr(512, 26), std::string("Hello\x8d\0world\r\nline two\r\n\x1a\x1a", 26));

  // The readers compare what they read with the texts written, byte for byte,
  // and name only what differs.
  std::vector<Message> messages = Messages();
  for (size_t i = 0; i < messages.size(); ++i) {
    std::string padded = messages[i].header;
    padded.resize(190, ' ');
    testing::WriteBytes(dir_ / ("header" + std::to_string(i)), padded);
    testing::WriteBytes(dir_ / ("body" + std::to_string(i)), messages[i].body);
  }
  std::string out = RunPython(dir_, R"(
import dbf, dbfread, os, sys
d = os.path.dirname(sys.argv[0])
def want(kind, i):
    return open(os.path.join(d, kind + str(i)), 'rb').read()
path = os.path.join(d, 'MESSAGES.DBF')
n = 0
for i, r in enumerate(dbfread.DBF(path, raw=True)):
    if r['HEADER'] != want('header', i): print('dbfread header', i, r['HEADER'][:40])
    n += 1
for i, r in enumerate(dbfread.DBF(path, encoding='latin-1')):
    if (r['BODY'] or '').encode('latin-1') != want('body', i): print('dbfread body', i, repr(r['BODY'][:40]))
t = dbf.Table(path, codepage='cp437')
t.open()
for i, r in enumerate(t):
    if r.header.encode('cp437') != want('header', i): print('dbf header', i, repr(r.header[:40]))
    if (r.body or '').encode('cp437') != want('body', i): print('dbf body', i, repr((r.body or '')[:40]))
    n += 1
t.close()
print('records', n)
)");
  EXPECT_EQ(out, "records 8\n");
}

// Records appended together are the bytes the same records appended one by
// one make (the date of last update aside), shared, shared under a held
// header and exclusive, in two runs that follow one another; a memo too long
// to have room for its end after it is written all the same.
TEST_F(TableEngineTest, RecordsAppendedTogetherAreTheOneByOneBytes) {
  enum class Open { kShared, kHeld, kExclusive };
  for (Open open : {Open::kShared, Open::kHeld, Open::kExclusive}) {
    std::string bytes[2][2];  // [together][dbf, dbt]
    for (int together = 0; together < 2; ++together) {
      const std::string base =
          dir_ / ("M" + std::to_string(static_cast<int>(open)) + "_" + std::to_string(together));
      testing::MakeMessageBase(dir_ / "new_stru", base);
      CloseTable();
      ASSERT_TRUE(OpenTable(base, open == Open::kExclusive));
      if (open == Open::kHeld) HoldHeader();
      const std::vector<Message> messages = Messages();
      for (size_t first = 0; first < messages.size(); first += 2) {
        if (together == 1) {
          std::vector<std::vector<std::string>> rows;
          for (size_t i = first; i < first + 2; ++i) {
            rows.push_back({messages[i].header, messages[i].body, "ignored"});
          }
          AppendRecords({"HEADER", "BODY", "NO_FIELD"}, &rows);
          EXPECT_TRUE(rows.empty());
          continue;
        }
        for (size_t i = first; i < first + 2; ++i) {
          AppendBlank();
          ReplaceText("HEADER", messages[i].header);
          ReplaceText("BODY", messages[i].body);
          Commit();
        }
      }
      EXPECT_EQ(RecNo(), 4);
      EXPECT_EQ(FieldText("HEADER").substr(0, 4), "xxxx");  // the last record is current
      if (open == Open::kHeld) ReleaseHeader();
      CloseTable();
      bytes[together][0] = ReadBytes(base + ".DBF").replace(1, 3, "day");
      bytes[together][1] = ReadBytes(base + ".DBT");
    }
    EXPECT_EQ(bytes[1][0], bytes[0][0]) << static_cast<int>(open);
    EXPECT_EQ(bytes[1][1], bytes[0][1]) << static_cast<int>(open);
    EXPECT_EQ(Le32(bytes[1][0], 4), 4u);
  }
}

// Appends under a held header take the memo file's end from their own last
// write, but a memo file that another writer left longer than its next-free
// number says (blocks written, the number not moved on) still gets its new
// memos past those blocks, at the first append of each hold.
TEST_F(TableEngineTest, HeldAppendsGoPastBlocksAnotherWriterLeft) {
  testing::MakeMessageBase(dir_ / "new_stru", dir_ / "MESSAGES");
  CloseTable();
  const std::string foreign(3 * 512, '\x5a');  // three blocks the number does not count
  std::vector<std::string> bodies;
  ASSERT_TRUE(OpenTable(dir_ / "MESSAGES", false));
  for (int hold = 0; hold < 2; ++hold) {
    // The other writer, between two holds of this open.
    std::string dbt = ReadBytes(dir_ / "MESSAGES.DBT");
    testing::WriteBytes(dir_ / "MESSAGES.DBT", dbt + foreign);
    HoldHeader();
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < 3; ++i) {
      bodies.push_back(std::string(static_cast<size_t>(300 + 700 * i), static_cast<char>('a' + i)));
      if (hold == 1) {  // the second hold appends its three together
        rows.push_back({"held " + std::to_string(bodies.size()), bodies.back()});
        continue;
      }
      AppendBlank();
      ReplaceText("HEADER", "held " + std::to_string(bodies.size()));
      ReplaceText("BODY", bodies.back());
      Commit();
    }
    if (hold == 1) AppendRecords({"HEADER", "BODY"}, &rows);
    ReleaseHeader();
  }
  CloseTable();
  const std::string dbt = ReadBytes(dir_ / "MESSAGES.DBT");
  ASSERT_EQ(dbt.size() % 512, 0u);
  EXPECT_EQ(Le32(dbt, 0), dbt.size() / 512);
  // Both runs of the other writer's blocks are where it left them, whole.
  size_t found = 0;
  for (size_t at = dbt.find(foreign); at != std::string::npos; at = dbt.find(foreign, at + 1)) {
    ++found;
    at += foreign.size() - 1;
  }
  EXPECT_EQ(found, 2u) << dbt.size();
  for (size_t i = 0; i < bodies.size(); ++i) {
    testing::WriteBytes(dir_ / ("body" + std::to_string(i)), bodies[i]);
  }
  std::string out = RunPython(dir_, R"(
import dbfread, os, sys
d = os.path.dirname(sys.argv[0])
n = 0
for i, r in enumerate(dbfread.DBF(os.path.join(d, 'MESSAGES.DBF'), encoding='latin-1')):
    if r['BODY'].encode('latin-1') != open(os.path.join(d, 'body' + str(i)), 'rb').read():
        print('body', i, repr(r['BODY'][:20]))
    n += 1
print('records', n)
)");
  EXPECT_EQ(out, "records 6\n");
}

TEST_F(TableEngineTest, ReadsTablesWrittenByPythonDbf) {
  RunPython(dir_, R"(
import dbf, datetime, sys
path = sys.argv[0].replace('script.py', 'py.dbf')
t = dbf.Table(path, 'name C(20); count N(5,0); flag L; when D; body M', dbf_type='db3', codepage='cp437')
t.open(dbf.READ_WRITE)
t.append(('alpha', 42, True, datetime.date(2024, 1, 2), 'memo one\r\n' + 'x' * 600))
t.append(('beta', None, False, None, ''))
t.close()
)");
  ASSERT_TRUE(OpenTable(dir_ / "PY", true));  // found as py.dbf, memo as py.dbt
  EXPECT_EQ(RecCount(), 2);
  EXPECT_EQ(FieldText("NAME"), "alpha" + std::string(15, ' '));
  EXPECT_EQ(FieldNumber("Count"), 42);
  EXPECT_TRUE(FieldLogical("FLAG"));
  EXPECT_EQ(FieldText("WHEN"), "20240102");
  EXPECT_EQ(FieldText("BODY"), "memo one\r\n" + std::string(600, 'x'));
  Skip();
  EXPECT_EQ(RecNo(), 2);
  EXPECT_EQ(FieldNumber("COUNT"), 0);  // blank numeric
  EXPECT_FALSE(FieldLogical("FLAG"));
  EXPECT_EQ(FieldText("BODY"), "");
  Skip();
  EXPECT_TRUE(Eof());
  EXPECT_EQ(FieldText("NAME"), std::string(20, ' '));
}

TEST_F(TableEngineTest, CopyCompactsAndLeavesTheSourceWhereItWas) {
  testing::MakeMessageBase(dir_ / "new_stru", dir_ / "MESSAGES");
  for (const Message& m : Messages()) {
    AppendBlank();
    ReplaceText("HEADER", m.header);
    ReplaceText("BODY", m.body);
  }
  GoTo(2);
  DeleteRecord();
  GoTo(3);
  SetHideDeleted(true);
  CopyTable(dir_ / "temp");
  EXPECT_EQ(RecNo(), 3);
  EXPECT_EQ(RecCount(), 4);
  CopyStructure(dir_ / "EMPTY");
  CloseTable();

  EXPECT_EQ(ReadBytes(dir_ / "TEMP.DBT").size(), 512u * 3);  // two small memos, compacted
  ASSERT_TRUE(OpenTable(dir_ / "temp.dbf", false));
  ASSERT_EQ(RecCount(), 3);
  std::vector<Message> messages = Messages();
  for (int i : {0, 2, 3}) {
    EXPECT_EQ(FieldText("BODY"), messages[static_cast<size_t>(i)].body);
    Skip();
  }
  EXPECT_TRUE(Eof());
  ASSERT_TRUE(OpenTable(dir_ / "empty", false));
  EXPECT_EQ(RecCount(), 0);
  EXPECT_TRUE(Eof());
  EXPECT_TRUE(HasField("body"));
}

TEST_F(TableEngineTest, MovesAndHidesMarkedRecords) {
  CreateStructureTable(dir_ / "new_stru");
  for (const char* name : {"A", "B", "C", "D"}) {
    AppendBlank();
    ReplaceText("FIELD_NAME", name);
  }
  GoTo(2);
  DeleteRecord();
  GoTo(3);
  DeleteRecord();
  GoTo(1);
  SetHideDeleted(true);
  Skip();
  EXPECT_EQ(FieldText("FIELD_NAME"), "D         ");
  Skip(-1);
  EXPECT_EQ(RecNo(), 1);
  Skip(-1);
  EXPECT_EQ(RecNo(), 1);  // stays at the top
  SetHideDeleted(false);
  Skip();
  EXPECT_TRUE(Deleted());
  GoTo(9);
  EXPECT_TRUE(Eof());
  EXPECT_EQ(RecNo(), 5);
  Skip(-1);
  EXPECT_EQ(RecNo(), 4);
}

// Text replaced into numeric and logical fields is stored as those fields
// hold it (a number right-aligned, too long a one as stars; a logical field
// one letter, blank when empty), as both Python readers read it; the date of
// last update is the header's, as dbfread reads it.
TEST_F(TableEngineTest, TextInNumericAndLogicalFieldsIsStoredAsTheirType) {
  const std::string structure = dir_ / "new_stru";
  CreateStructureTable(structure);
  for (const auto& [name, type, length] : std::vector<std::tuple<const char*, const char*, int>>{
           {"NAME", "C", 6}, {"QTY", "N", 5}, {"OK", "L", 1}}) {
    AppendBlank();
    ReplaceText("FIELD_NAME", name);
    ReplaceText("FIELD_TYPE", type);
    ReplaceNumber("FIELD_LEN", length);
    ReplaceNumber("FIELD_DEC", 0);
  }
  CloseTable();
  CreateFromStructure(dir_ / "KINDS", structure);
  // (name, QTY as text, OK as text)
  const std::vector<std::tuple<std::string, std::string, std::string>> rows = {
      {"plain", "42", "T"},
      {"padded", "  7  ", "false"},
      {"wide", "123456", ""},
      {"empty", "", "y"}};
  for (const auto& [name, qty, ok] : rows) {
    AppendBlank();
    ReplaceText("NAME", name);
    ReplaceText("QTY", qty);
    ReplaceText("OK", ok);
  }
  Commit();
  int year = 0, month = 0, day = 0;
  ASSERT_TRUE(LastUpdate(&year, &month, &day));
  CloseTable();
  std::string out = RunPython(dir_, R"(
import dbf, dbfread, os, sys
path = os.path.join(os.path.dirname(sys.argv[0]), 'KINDS.DBF')
for r in dbfread.DBF(path, raw=True):
    print(repr(r['QTY']), repr(r['OK']))
t = dbf.Table(path)
t.open()
print([(r.qty, r.ok) for r in t])
t.close()
d = dbfread.DBF(path).date
print(d.year % 100, d.month, d.day)
)");
  EXPECT_EQ(out,
            "b'   42' b'T'\n"
            "b'    7' b'f'\n"
            "b'*****' b' '\n"
            "b'     ' b'y'\n"
            "[(42, True), (7, False), (None, None), (None, True)]\n" +
                std::to_string(year % 100) + " " + std::to_string(month) + " " +
                std::to_string(day) + "\n");
}

}  // namespace
}  // namespace tables
