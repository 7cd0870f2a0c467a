// The transform of a stored message into a message-base record: the header's
// 190 bytes, the body cut at its first SEEN-BY line unless kept, soft line
// ends made hard, and the high-water-mark message recognised; and the number
// a stored message's name gives.
#include "transfer/stored_message.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs TransformStoredMessage over a table of whole messages, each with the header, body and
// skipped flag it must give, and then over generated bodies that move the marks through 200
// starting places. A third test holds names against the numbers StoredMessageNumber gives for
// them. Everything is built in memory; no directory is read. Bodies are appended to this string,
// so they begin at byte 190, and it must stay above the table, whose rows are built from it when
// the program starts.
const std::string kHeader(kHeaderLength, 'H');

struct TransformCase {
  const char* name;
  std::string bytes;
  bool keep_seenby;
  std::string header, body;
  bool skipped;
  long number = kHighWaterMarkNumber;  // the stored message's number
};

const TransformCase kTransformCases[] = {
    {"ShortFileAllHeader", "FROM", false, "FROM", "", false},
    {"HeaderOnly", kHeader, false, kHeader, "", false},
    {"PlainBody", kHeader + "Hello.\r", false, kHeader, "Hello.\r", false},
    {"SeenByCut", kHeader + "Text.\rSEEN-BY: 250/1\r\x01PATH: 250/1\r", false, kHeader, "Text.\r",
     false},
    {"SeenByKept", kHeader + "Text.\rSEEN-BY: 250/1\r", true, kHeader, "Text.\rSEEN-BY: 250/1\r",
     false},
    {"FirstSeenByCuts", kHeader + "A\rSEEN-BY: 1\rB\rSEEN-BY: 2\r", false, kHeader, "A\r", false},
    {"SeenByFirstInTheBodyLeavesItEmpty", kHeader + "SEEN-BY: 1\r", false, kHeader, "", false},
    {"SeenByAfterAFalseStartCuts", kHeader + "SEEN-BYSEEN-BY: 1\r", false, kHeader, "SEEN-BY",
     false},
    {"SeenByWithoutItsColonStays", kHeader + "A\rSEEN-BY", false, kHeader, "A\rSEEN-BY", false},
    {"SeenByInTheHeaderStays",
     std::string("SEEN-BY:") + std::string(kHeaderLength - 8, 'H') + "B\r", false,
     std::string("SEEN-BY:") + std::string(kHeaderLength - 8, 'H'), "B\r", false},
    {"SoftLineEndsHard", kHeader + "one\x8d\ntwo\x8d\n", false, kHeader, "one\r\ntwo\r\n", false},
    {"SoftReturnAloneStays",
     kHeader + "a\x8d"
               "b\x8d",
     false, kHeader,
     "a\x8d"
     "b\x8d",
     false},
    {"HighWaterMarkSkipped", kHeader + "This message is used to store the high water mark.\x8d\n",
     false, kHeader, "This message is used to store the high water mark.\x8d\n", true},
    {"HighWaterMarkAfterAFalseStartSkipped",
     kHeader + "to store the high to store the high water mark", false, kHeader,
     "to store the high to store the high water mark", true},
    {"HighWaterMarkCutShortIsLoaded", kHeader + "to store the high water mar", false, kHeader,
     "to store the high water mar", false},
    {"HighWaterMarkToIgnoreIsLoaded",
     kHeader + "to store the high water mark. Ignore this message!\x8d\n", false, kHeader,
     "to store the high water mark. Ignore this message!\r\n", false},
    {"HighWaterMarkPastSeenByIsLoaded", kHeader + "Hi.\rSEEN-BY: 1\rto store the high water mark\r",
     false, kHeader, "Hi.\r", false},
    {"HighWaterMarkPastKeptSeenBySkipped",
     kHeader + "Hi.\rSEEN-BY: 1\rto store the high water mark\r", true, kHeader,
     "Hi.\rSEEN-BY: 1\rto store the high water mark\r", true},
    // Only 1.MSG is the tosser's high-water-mark message: mail quoting the
    // words under any other number is loaded, soft line ends made hard.
    {"HighWaterMarkQuotedInMailIsLoaded", kHeader + "> to store the high water mark.\x8d\n", false,
     kHeader, "> to store the high water mark.\r\n", false, 212},
    {"HighWaterMarkNumberedTwoIsLoaded", kHeader + "to store the high water mark", false, kHeader,
     "to store the high water mark", false, 2},
    {"HighWaterMarkWithoutANumberIsLoaded", kHeader + "to store the high water mark", false,
     kHeader, "to store the high water mark", false, 0},
};

class TransformTest : public ::testing::TestWithParam<TransformCase> {};

TEST_P(TransformTest, GivesTheRecord) {
  const TransformCase& c = GetParam();
  const MessageRecord record = TransformStoredMessage(c.bytes, c.keep_seenby, c.number);
  EXPECT_EQ(record.header, c.header);
  EXPECT_EQ(record.body, c.body);
  EXPECT_EQ(record.skipped, c.skipped);
}

// The row's name becomes part of the test's name, so gtest needs it unique and made of letters and
// digits only.
INSTANTIATE_TEST_SUITE_P(Cases, TransformTest, ::testing::ValuesIn(kTransformCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The marks are found wherever they stand, at every distance from the body's
// start and end, after texts holding each mark's first and last letters the
// mark's length apart, or the mark cut short: the first whole one counts.
TEST(TransformTest, FindsEachMarkAtEveryPlace) {
  const std::string decoys = "S     :SEEN-BY S:SEEN-BY-:to store the high water mar t";
  for (size_t lead = 0; lead < 200; ++lead) {
    std::string before;
    while (before.size() < lead) before += decoys[before.size() % decoys.size()];
    for (size_t trail = 0; trail < 3; ++trail) {
      const std::string after = " " + std::string(trail, 'k');
      const std::string cut = kHeader + before + "SEEN-BY:" + after + "SEEN-BY:";
      EXPECT_EQ(TransformStoredMessage(cut, false).body, before) << lead << " " << trail;
      const std::string mark = kHeader + before + "to store the high water mark" + after;
      EXPECT_TRUE(TransformStoredMessage(mark, true, 1).skipped) << lead << " " << trail;
      const std::string short_mark = kHeader + before + "to store the high water mar" + after;
      EXPECT_FALSE(TransformStoredMessage(short_mark, true, 1).skipped) << lead << " " << trail;
    }
  }
}

// The sender and subject as the log names them: up to the field's zero
// byte or its end, trailing blanks dropped, control bytes shown as "?".
TEST(MessageNamingTest, GivesSenderAndSubject) {
  std::string header(kHeaderLength, '\0');
  header.replace(0, 8, "Ann Lee ");
  header.replace(72, 13, "Re: a\r\nb\x01\x94 ok");
  EXPECT_EQ(MessageSender(header), "Ann Lee");
  EXPECT_EQ(MessageSubject(header), "Re: a??b?\x94 ok");
  const std::string full(kHeaderLength, 'x');
  EXPECT_EQ(MessageSender(full), std::string(36, 'x'));
  EXPECT_EQ(MessageSubject(full), std::string(72, 'x'));
  EXPECT_EQ(MessageSender("Bo"), "Bo");
  EXPECT_EQ(MessageSubject("Bo"), "");
}

TEST(StoredMessageNumberTest, IsTheLeadingDecimalNumber) {
  const struct {
    const char* name;
    long number;
  } cases[] = {
      {"12.MSG", 12},
      {"0012.MSG", 12},
      {"X.MSG", 0},
      {"7a.msg", 7},
      {".MSG", 0},
      {"", 0},
      {"999999999.MSG", 999999999},
  };
  // Digits count up to the first other character, so "7a.msg" gives 7. The nine digits of the
  // largest case fit a long of 32 bits.
  for (const auto& c : cases) EXPECT_EQ(StoredMessageNumber(c.name), c.number) << c.name;
}

}  // namespace
