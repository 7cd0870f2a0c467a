// The walk of the user last-read file and the text it writes back.
#include "upkeep/update_user.h"

#include <gtest/gtest.h>

#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "library/run_context.h"
#include "platform/files.h"

namespace {

struct WalkCase {
  const char* what;
  std::string text;
  long killno;
  std::string written;  // XUSERS after the changes
  size_t howmany;
  size_t unread = 0;  // the stretches the walk cannot read
};

// A case is shown by what it is about.
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.what; }

class WalkTest : public ::testing::TestWithParam<WalkCase> {};

TEST_P(WalkTest, ChangesWholeEntriesOnly) {
  const WalkCase& c = GetParam();
  UserWalk walk = WalkUserLastRead(c.text, c.killno, true);
  EXPECT_EQ(walk.XUSERS(), c.written) << c.what;
  EXPECT_EQ(walk.size(), c.howmany) << c.what;
  EXPECT_EQ(walk.unread(), c.unread) << c.what;
  // The entries, made again from the text, are the ones the walk counted.
  EXPECT_EQ(static_cast<size_t>(std::distance(walk.begin(), walk.end())), c.howmany) << c.what;
  // Without apply the walk is the same and nothing is made.
  UserWalk count = WalkUserLastRead(c.text, c.killno, false);
  EXPECT_EQ(count.size(), c.howmany) << c.what;
  EXPECT_EQ(count.XUSERS(), "") << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WalkTest,
    ::testing::Values(
        WalkCase{"kill number 10: moved, purged at 5 and at 11, 12 becomes 3",
                 "John Smith   50\r\nMary Jones    5\r\nAl Bee   11\r\nCy Dee   12\r\n", 10,
                 "John Smith   41\r\n\r\n\r\nCy Dee    3\r\n", 4},
        WalkCase{"a purged first entry does not end the walk", "Mary Jones    5\r\nJohn Smith   50",
                 10, "\r\nJohn Smith   41", 2},
        WalkCase{"one-word name", "Sysop   12\r\nJohn Smith   50", 10,
                 "Sysop    3\r\nJohn Smith   41", 2},
        WalkCase{"one-word name with a four-digit number", "Sysop 1234\r\nJohn Smith   50", 10,
                 "Sysop 1225\r\nJohn Smith   41", 2},
        WalkCase{"two blanks between the names", "John  Smith   50\r\nAl Bee   30", 10,
                 "John  Smith   41\r\nAl Bee   21", 2},
        WalkCase{"an entry that ends with another is read as itself, after a line of digits",
                 "John Smith   50\r\n1234\r\nBigJohn Smith   60", 10,
                 "John Smith   41\r\n1234\r\nBigJohn Smith   51", 2, 1},
        WalkCase{"... also when the other is purged",
                 "John Smith   50\r\n1234\r\nBigJohn Smith   70", 60,
                 "\r\n1234\r\nBigJohn Smith   11", 2, 1},
        WalkCase{"an entry is not changed twice when its new text is another's old",
                 "John Smith   50\r\nJohn Smith   41", 10, "John Smith   41\r\nJohn Smith   32", 2},
        WalkCase{"the same entry twice moves twice alike", "Al Bee   30\tAl Bee   30", 10,
                 "Al Bee   21\tAl Bee   21", 2},
        WalkCase{"the text is stripped: leading separators, trailing blanks",
                 " \t\r\n John Smith   50  ", 10, "John Smith   41", 1},
        WalkCase{"a last name that fills the name window",
                 "Jo Abcdefghijklmnopqrst   50\nAl Bee   30", 10,
                 "Jo Abcdefghijklmnopqrst   41\nAl Bee   21", 2},
        WalkCase{"a line that begins with a digit is not read", "1 John Smith   50", 10,
                 "1 John Smith   50", 0, 1},
        WalkCase{"blanks and line ends only", "   \r\n\r\n   ", 10, "", 0},
        WalkCase{"a final name without a number is not read", "John Smith   50\r\nMary Jones", 10,
                 "John Smith   41\r\nMary Jones", 1, 1},
        WalkCase{"a name without a number in the middle",
                 "Al Bee   30\r\nMary Jones\r\nCy Dee   40", 10,
                 "Al Bee   21\r\nMary Jones\r\nCy Dee   31", 2, 1},
        // A control character makes its line unread, whatever stands on it.
        WalkCase{"an entry followed directly by 1Ah",
                 "John Smith   50\x1aMary Jones   60\r\nAl Bee   30", 10,
                 "John Smith   50\x1aMary Jones   60\r\nAl Bee   21", 1, 1},
        WalkCase{"a number too long for its field", "Al Bee 12345\r\nCy Dee   40", 10,
                 "Al Bee 12345\r\nCy Dee   31", 1, 1},
        WalkCase{"a number without a name", "  42\r\nCy Dee   40", 10, "42\r\nCy Dee   31", 1, 1},
        WalkCase{"an entry followed directly by a comma is read as a longer name",
                 "John Smith   50,Ann Lee   30", 10, "John Smith   50,Ann Lee   21", 1},
        // Any printable name: the last-read file of a system with users
        // named as people are.
        WalkCase{"apostrophe, three words, one word, purged: records 2 to 7 trimmed",
                 "Ann Baker   15\r\nPat O'Brien   12\r\nMary Ann Jones   14\r\nSysop   16\r\n"
                 "Bert Cole    3\r\n",
                 7,
                 "Ann Baker    9\r\nPat O'Brien    6\r\nMary Ann Jones    8\r\nSysop   10\r\n\r\n",
                 5},
        WalkCase{"hyphens, a word of digits in a name, code-page letters",
                 "Jean-Luc Picard   50\r\nR2D2 Unit 7   30\r\nAgent 007 Smith   12\r\n"
                 "J\x94rg M\x81ller   20",
                 10,
                 "Jean-Luc Picard   41\r\nR2D2 Unit 7   21\r\nAgent 007 Smith    3\r\n"
                 "J\x94rg M\x81ller   11",
                 4},
        WalkCase{"a name with digits in its words", "R2D2 Unit7   30\r\nAgent 0x7   20", 10,
                 "R2D2 Unit7   21\r\nAgent 0x7   11", 2},
        WalkCase{"entries on one line parted by blanks", "Al Bee   30 Cy Dee   40", 10,
                 "Al Bee   21 Cy Dee   31", 2},
        WalkCase{"a short last entry", "Al Bee   30\r\nAl 9", 5, "Al Bee   26\r\nAl    5", 2},
        // A one-word name is read with the number after its blanks, however
        // many, and the entry as it stands is what changes.
        WalkCase{"one-word name, more blanks than its field holds, purged", "Ann      2", 10, "",
                 1},
        WalkCase{"... with entries after it", "Ann      2\r\nJohn Smith   50", 10,
                 "\r\nJohn Smith   41", 2},
        WalkCase{"... moved", "Ann      50\r\nAl Bee   30", 10, "Ann   41\r\nAl Bee   21", 2},
        WalkCase{"one-word name, fewer blanks than its field holds", "Ann  30\r\nAl Bee   30", 10,
                 "Ann   21\r\nAl Bee   21", 2},
        WalkCase{"one-word name, a short number right after its blank", "Sysop 12\r\nAl Bee   30",
                 10, "Sysop    3\r\nAl Bee   21", 2},
        WalkCase{"one-word name with a one-digit number in its field", "Ann    2\r\nAl Bee   30",
                 10, "\r\nAl Bee   21", 2},
        WalkCase{"three blanks before a last name that fills the name window",
                 "Jo   Abcdefghijklmnopqr   50\nAl Bee   30", 10,
                 "Jo   Abcdefghijklmnopqr   41\nAl Bee   21", 2},
        WalkCase{"a three-word name with a hyphen", "Ann Mary-Lou Smith   50\r\nAl Bee   30", 10,
                 "Ann Mary-Lou Smith   41\r\nAl Bee   21", 2}));

TEST(WalkUserLastRead, EntriesCarryTheScreenValues) {
  UserWalk walk = WalkUserLastRead("John Smith   50\r\nMary Jones    5", 10, false);
  const std::vector<UserEntry> entries(walk.begin(), walk.end());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].UPMY, "John Smith");
  EXPECT_EQ(entries[0].CURRMESSAG, 50);
  EXPECT_EQ(entries[0].NEWMESSAGE, 41);
  EXPECT_FALSE(entries[0].purged);
  EXPECT_EQ(entries[1].UPMY, "Mary Jones");
  EXPECT_TRUE(entries[1].purged);
}

// What the screen shows of an entry is what the file gets: the short pointer
// after more blanks than its field holds is read as it stands.
TEST(WalkUserLastRead, OneWordNameAfterManyBlanksIsReadAsItStands) {
  UserWalk walk = WalkUserLastRead("Ann      2\r\nSysop    50", 10, true);
  const std::vector<UserEntry> entries(walk.begin(), walk.end());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].UPMY, "Ann");
  EXPECT_EQ(entries[0].CURRMESSAG, 2);
  EXPECT_TRUE(entries[0].purged);
  EXPECT_EQ(entries[1].UPMY, "Sysop");
  EXPECT_EQ(entries[1].CURRMESSAG, 50);
  EXPECT_EQ(entries[1].NEWMESSAGE, 41);
  EXPECT_EQ(walk.XUSERS(), "\r\nSysop   41");
}

TEST(WalkUserLastRead, LongFileIsHandledWhole) {
  std::string text;
  std::string expected;
  for (int i = 0; i < 8000; ++i) {  // about 120,000 bytes
    text += "Al Bee   30\r\n";
    expected += "Al Bee   21\r\n";
  }
  UserWalk walk = WalkUserLastRead(text, 10, true);
  EXPECT_EQ(walk.size(), 8000u);
  EXPECT_TRUE(walk.XUSERS() == expected);  // not printed: 120,000 bytes
}

// The new text goes out in pieces: what it holds must not depend on where
// the pieces end, nor on how far a copy of an entry lies from the entry.
std::string Pieces(const UserWalk& walk, size_t* count) {
  std::string whole;
  *count = 0;
  EXPECT_TRUE(walk.PutXUSERS([&](std::string_view piece) {
    EXPECT_FALSE(piece.empty());
    whole.append(piece);
    ++*count;
    return true;
  }));
  return whole;
}

TEST(UserWalkPieces, AnUnreadLineLongerThanAPieceGoesOutAsItStands) {
  const std::string stretch(200000, 'x');
  UserWalk walk =
      WalkUserLastRead("Al Bee   30\r\n1234 " + stretch + " Al Bee   30\r\nAl Bee   50", 10, true);
  size_t pieces = 0;
  const std::string written = Pieces(walk, &pieces);
  EXPECT_EQ(walk.size(), 2u);
  EXPECT_EQ(walk.unread(), 1u);
  EXPECT_EQ(walk.first_unread().size(), 5 + stretch.size() + 12);
  EXPECT_GT(pieces, 1u);
  EXPECT_TRUE(written == "Al Bee   21\r\n1234 " + stretch + " Al Bee   30\r\nAl Bee   41");
  // The same line first in the file, before anything else has gone out.
  UserWalk first = WalkUserLastRead("1234 " + stretch + "\r\nAl Bee   30", 10, true);
  EXPECT_TRUE(Pieces(first, &pieces) == "1234 " + stretch + "\r\nAl Bee   21");
}

TEST(UserWalkPieces, EveryCopyOfManyUsersIsChangedWhereverItLies) {
  // 20,000 users, then a line the walk cannot read, then every user again
  // in the other order, some purged: every one is read and changed.
  std::vector<std::string> names;
  for (int i = 0; i < 20000; ++i) {
    names.push_back(std::string("U") + static_cast<char>('a' + i % 26) +
                    static_cast<char>('a' + i / 26 % 26) + static_cast<char>('a' + i / 676 % 26) +
                    " Reader");
  }
  auto number = [](size_t i) { return static_cast<int>(5 + i % 90); };
  auto line = [](const std::string& name, int n) {
    const std::string digits = std::to_string(n);
    return name + " " + std::string(4 - digits.size(), ' ') + digits + "\r\n";
  };
  std::string text, expected, copies, expected_copies;
  for (size_t i = 0; i < names.size(); ++i) {
    text += line(names[i], number(i));
    expected += number(i) > 11 ? line(names[i], number(i) - 9) : "\r\n";
  }
  for (size_t i = names.size(); i-- > 0;) {
    copies += line(names[i], number(i));
    expected_copies += number(i) > 11 ? line(names[i], number(i) - 9) : "\r\n";
  }
  text += "1234\r\n" + copies;
  expected += "1234\r\n" + expected_copies;
  UserWalk walk = WalkUserLastRead(text, 10, true);
  size_t pieces = 0;
  EXPECT_EQ(walk.size(), 2 * names.size());
  EXPECT_TRUE(Pieces(walk, &pieces) == expected);  // not printed: 800,000 bytes
}

TEST(UserWalkPieces, APieceRefusedEndsTheWriting) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "Al Bee   30\r\n";  // 260,000 bytes
  UserWalk walk = WalkUserLastRead(text, 10, true);
  size_t offered = 0;
  EXPECT_FALSE(walk.PutXUSERS([&offered](std::string_view) { return ++offered < 2; }));
  EXPECT_EQ(offered, 2u);
  // Refused at once, with a line longer than a piece still to go: nothing
  // more is offered.
  std::string long_tail;
  for (int i = 0; i < 6000; ++i) long_tail += "Al Bee   30\r\n";  // more than a piece
  long_tail += "1234 " + std::string(200000, 'x');
  UserWalk refused = WalkUserLastRead(long_tail, 10, true);
  offered = 0;
  EXPECT_FALSE(refused.PutXUSERS([&offered](std::string_view) { return ++offered < 1; }));
  EXPECT_EQ(offered, 1u);
  // Without apply nothing is made and nothing offered.
  UserWalk count = WalkUserLastRead(text, 10, false);
  EXPECT_TRUE(count.PutXUSERS([](std::string_view) {
    ADD_FAILURE() << "a piece of a walk that only counts";
    return true;
  }));
}

}  // namespace

// UPDATEUSER shows the walk and, with FIXUM, gives the new file's text for
// the trim's commit to write; it writes no file itself, so that the file is
// never rewritten outside a commit.
TEST(UpdateUser, GivesTheNewTextAndWritesNoFile) {
  ResetRunContext();
  Context().LOGLEVEL = 5;  // no log line: the node table is not there
  Context().CKLAST = "NO_SUCH_DIR\\lastread.qdx";
  const UserWalk walk = WalkUserLastRead("Ann Baker   15\r\nBert Cole    3\r\n", 7, true);
  std::string written;
  const UserText text = UPDATEUSER(true, walk);
  ASSERT_TRUE(text);
  EXPECT_TRUE(text([&written](std::string_view piece) {
    written.append(piece);
    return true;
  }));
  EXPECT_EQ(written, walk.XUSERS());
  EXPECT_EQ(written.rfind("Ann Baker    9\r\n", 0), 0u);  // Bert, at 3, purged
  EXPECT_EQ(written.find("Bert"), std::string::npos);
  EXPECT_FALSE(UPDATEUSER(false, walk));  // counts and logs only
  EXPECT_FALSE(platform::FileExists("NO_SUCH_DIR\\lastread.qdx"));
  ResetRunContext();
}
