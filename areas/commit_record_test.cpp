// Commit records: their bytes, a torn or altered record read as torn, the
// write, read and erase in an area directory, and the file identities and
// checksum they rest on.
#include "areas/commit_record.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "areas/areas_test_support.h"
#include "library/crc32.h"
#include "library/file_identity.h"
#include "library/library_test_support.h"
#include "platform/files.h"

namespace {

constexpr char kArea[] = "AREA1\\";

CommitRecord Sample(RecordState state) {
  CommitRecord record;
  record.state = state;
  record.lines = {"MAKE TEMP.DBF", "MOVE TEMP.DBF MESSAGES.DBF", "FILE TEMP.DBF 1234 0A0B0C0D"};
  return record;
}

TEST(Crc32, KnownValuesAndContinuation) {
  EXPECT_EQ(Crc32(std::string_view("123456789")), 0xCBF43926u);
  EXPECT_EQ(Crc32(std::string_view("")), 0u);
  const std::string text = "The quick brown fox jumps over the lazy dog, twice over the dog";
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    const std::string_view all(text);
    EXPECT_EQ(Crc32(all.substr(cut), Crc32(all.substr(0, cut))), Crc32(all)) << cut;
  }
  EXPECT_EQ(Crc32(std::string_view("The quick brown fox jumps over the lazy dog")), 0x414FA339u);
  // Every length up to a few steps of the table, against the CRC bit by bit.
  std::string bytes;
  for (int i = 0; i < 100; ++i) bytes += static_cast<char>(i * 37 + 11);
  for (size_t n = 0; n <= bytes.size(); ++n) {
    uint32_t bitwise = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
      bitwise ^= static_cast<unsigned char>(bytes[i]);
      for (int bit = 0; bit < 8; ++bit)
        bitwise = (bitwise >> 1) ^ (0xEDB88320u & (0u - (bitwise & 1)));
    }
    EXPECT_EQ(Crc32(std::string_view(bytes).substr(0, n)), ~bitwise) << n;
  }
}

// Random bytes, the same on every run.
std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// Whichever way Crc32 goes on this processor (folding blocks of 16 bytes or
// the table), it gives the table code's value: at every length across the
// change from one to the other and past several blocks and tails, at every
// start within a block, continued from a CRC before, and on large buffers.
TEST(Crc32, AgreesWithTheTableAtEveryLengthStartAndSplit) {
  const std::string bytes = RandomBytes(300 + 16, 1);
  for (size_t start = 0; start < 16; ++start) {
    for (size_t n = 0; n <= 300; ++n) {
      const char* p = bytes.data() + start;
      const uint32_t before = static_cast<uint32_t>(n * 2654435761u + start);
      ASSERT_EQ(Crc32(p, n), Crc32ByTable(p, n)) << "start " << start << ", length " << n;
      ASSERT_EQ(Crc32(p, n, before), Crc32ByTable(p, n, before))
          << "start " << start << ", length " << n << ", continued";
    }
  }
  for (size_t n : {4096u, 65536u + 13u, (1u << 20) + 7u, (3u << 20) + 64u}) {
    const std::string big = RandomBytes(n, static_cast<uint32_t>(n));
    EXPECT_EQ(Crc32(big), Crc32ByTable(big.data(), big.size())) << n;
    EXPECT_EQ(Crc32(big, 0x12345678u), Crc32ByTable(big.data(), big.size(), 0x12345678u)) << n;
  }
  // Two calls with every split point give the CRC of the whole.
  const std::string whole = RandomBytes(1000, 2);
  const uint32_t expected = Crc32ByTable(whole.data(), whole.size());
  const std::string_view view(whole);
  for (size_t cut = 0; cut <= whole.size(); ++cut)
    ASSERT_EQ(Crc32(view.substr(cut), Crc32(view.substr(0, cut))), expected) << cut;
}

TEST(CommitRecordBytes, ReadableLinesWithTheirChecksumLast) {
  const std::string bytes = EncodeCommitRecord(kTrimRecord, Sample(RecordState::kBegun));
  const std::string body =
      "VADIZOD COMMIT RECORD 1\r\nKIND TRIM\r\nSTATE BEGUN\r\nMAKE TEMP.DBF\r\n"
      "MOVE TEMP.DBF MESSAGES.DBF\r\nFILE TEMP.DBF 1234 0A0B0C0D\r\n";
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08X", Crc32(body));
  EXPECT_EQ(bytes, body + "CRC " + crc + "\r\n");
}

TEST(CommitRecordBytes, RoundTripInEachStateAndKind) {
  for (const RecordKind* kind : {&kTrimRecord, &kBaseRecord, &kLoadRecord, &kRepairRecord}) {
    for (RecordState state : {RecordState::kBegun, RecordState::kCommitted}) {
      CommitRecord back;
      ASSERT_EQ(DecodeCommitRecord(*kind, EncodeCommitRecord(*kind, Sample(state)), &back),
                RecordFound::kWhole);
      EXPECT_EQ(back.state, state);
      EXPECT_EQ(back.lines, Sample(state).lines);
    }
  }
  CommitRecord empty, back;
  ASSERT_EQ(DecodeCommitRecord(kBaseRecord, EncodeCommitRecord(kBaseRecord, empty), &back),
            RecordFound::kWhole);
  EXPECT_TRUE(back.lines.empty());
}

// Every cut, every changed byte, another kind's record, text added after it:
// all torn, none read as a record.
TEST(CommitRecordBytes, CutAlteredOrForeignIsTorn) {
  const std::string bytes = EncodeCommitRecord(kTrimRecord, Sample(RecordState::kCommitted));
  CommitRecord out;
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    EXPECT_EQ(DecodeCommitRecord(kTrimRecord, bytes.substr(0, cut), &out), RecordFound::kTorn)
        << cut;
  }
  for (size_t at = 0; at < bytes.size(); ++at) {
    std::string altered = bytes;
    altered[at] = static_cast<char>(altered[at] ^ 0x04);
    EXPECT_EQ(DecodeCommitRecord(kTrimRecord, altered, &out), RecordFound::kTorn) << at;
  }
  EXPECT_EQ(DecodeCommitRecord(kBaseRecord, bytes, &out), RecordFound::kTorn);
  EXPECT_EQ(DecodeCommitRecord(kTrimRecord, bytes + "X\r\n", &out), RecordFound::kTorn);
  EXPECT_EQ(DecodeCommitRecord(kTrimRecord, std::string(bytes.size(), '\0'), &out),
            RecordFound::kTorn);
}

TEST(CommitRecordWords, AnyTextIsOneWord) {
  for (const std::string& text :
       {std::string("TEMP.DBF"), std::string("a b%c"), std::string(""), std::string("\r\n\x1a\xff"),
        std::string("%"), std::string("100%25")}) {
    const std::string word = RecordWord(text);
    EXPECT_EQ(word.find_first_of(" \r\n"), std::string::npos) << word;
    std::string back;
    ASSERT_TRUE(RecordWordText(word, &back)) << word;
    EXPECT_EQ(back, text);
  }
  std::string back;
  for (const char* bad : {"%4", "%G0", "ab%", "%zz"}) EXPECT_FALSE(RecordWordText(bad, &back));
  EXPECT_EQ(RecordWords("MOVE A B"), (std::vector<std::string>{"MOVE", "A", "B"}));
  EXPECT_EQ(RecordWords("ONE"), (std::vector<std::string>{"ONE"}));
}

using CommitRecordFiles = testsupport::AreaDirTest;

TEST_F(CommitRecordFiles, WrittenReadAndErased) {
  CommitRecord out;
  EXPECT_EQ(ReadCommitRecord(kArea, kTrimRecord, &out), RecordFound::kNone);
  EXPECT_FALSE(CommitRecordFilesPresent(kArea, kTrimRecord));
  ASSERT_TRUE(WriteCommitRecord(kArea, kTrimRecord, Sample(RecordState::kBegun)));
  EXPECT_TRUE(std::filesystem::exists("AREA1/VZTRIM.REC"));
  EXPECT_FALSE(std::filesystem::exists("AREA1/VZTRIM.TMP"));
  ASSERT_EQ(ReadCommitRecord(kArea, kTrimRecord, &out), RecordFound::kWhole);
  EXPECT_EQ(out.state, RecordState::kBegun);
  // The committed record replaces the begun one.
  ASSERT_TRUE(WriteCommitRecord(kArea, kTrimRecord, Sample(RecordState::kCommitted)));
  ASSERT_EQ(ReadCommitRecord(kArea, kTrimRecord, &out), RecordFound::kWhole);
  EXPECT_EQ(out.state, RecordState::kCommitted);
  EXPECT_EQ(out.lines, Sample(RecordState::kCommitted).lines);
  // Each kind has its own record.
  EXPECT_EQ(ReadCommitRecord(kArea, kBaseRecord, &out), RecordFound::kNone);
  ASSERT_TRUE(EraseCommitRecord(kArea, kTrimRecord));
  EXPECT_EQ(ReadCommitRecord(kArea, kTrimRecord, &out), RecordFound::kNone);
  EXPECT_FALSE(CommitRecordFilesPresent(kArea, kTrimRecord));
}

TEST_F(CommitRecordFiles, TornOnDiskAndTheTemporaryLeftByACutWrite) {
  const std::string bytes = EncodeCommitRecord(kBaseRecord, Sample(RecordState::kBegun));
  Put("VZBASE.REC", bytes.substr(0, bytes.size() / 2));
  CommitRecord out;
  EXPECT_EQ(ReadCommitRecord(kArea, kBaseRecord, &out), RecordFound::kTorn);
  Put("VZBASE.REC", "");
  EXPECT_EQ(ReadCommitRecord(kArea, kBaseRecord, &out), RecordFound::kTorn);
  // A write cut before its rename leaves the old record, and its temporary file.
  Put("VZBASE.REC", bytes);
  Put("VZBASE.TMP", "VADIZOD COMMIT");
  ASSERT_EQ(ReadCommitRecord(kArea, kBaseRecord, &out), RecordFound::kWhole);
  EXPECT_EQ(out.state, RecordState::kBegun);
  EXPECT_TRUE(CommitRecordFilesPresent(kArea, kBaseRecord));
  ASSERT_TRUE(EraseCommitRecord(kArea, kBaseRecord));
  EXPECT_FALSE(std::filesystem::exists("AREA1/VZBASE.TMP"));
  EXPECT_FALSE(std::filesystem::exists("AREA1/VZBASE.REC"));
  // The record's name in another letter case is found as any other name,
  // in the listing the area's lookups take when it is taken up.
  Put("vzbase.rec", bytes);
  platform::ForgetHeldListing();
  EXPECT_EQ(ReadCommitRecord(kArea, kBaseRecord, &out), RecordFound::kWhole);
}

TEST_F(CommitRecordFiles, IdentitiesOfSmallAndLargeFiles) {
  FileIdentity small, again;
  EXPECT_FALSE(IdentifyFile("AREA1\\NONE.DBF", &small));
  Put("SMALL", "0123456789");
  ASSERT_TRUE(IdentifyFile("AREA1\\SMALL", &small));
  EXPECT_EQ(small, (FileIdentity{10, Crc32(std::string_view("0123456789"))}));
  ParseIdentityWords("10", IdentityWords(small).substr(3), &again);
  EXPECT_EQ(again, small);
  EXPECT_EQ(IdentityWords(small).substr(0, 3), "10 ");
  for (const auto& [size, crc] :
       std::vector<std::pair<std::string, std::string>>{{"", "00000000"},
                                                        {"-1", "00000000"},
                                                        {"1x", "00000000"},
                                                        {"1", "0000000"},
                                                        {"1", "G0000000"}}) {
    EXPECT_FALSE(ParseIdentityWords(size, crc, &again)) << size << " " << crc;
  }
  // A large file: its head and its tail count, each of its bytes there.
  std::string big(3 << 20, 'x');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
  Put("BIG", big);
  FileIdentity whole;
  ASSERT_TRUE(IdentifyFile("AREA1\\BIG", &whole));
  EXPECT_EQ(whole.size, static_cast<int64_t>(big.size()));
  const std::string_view view(big);
  EXPECT_EQ(whole.crc,
            Crc32(view.substr(big.size() - kIdentityTail), Crc32(view.substr(0, kIdentityHead))));
  for (size_t at :
       {size_t{0}, size_t{kIdentityHead - 1}, big.size() - kIdentityTail, big.size() - 1}) {
    std::string changed = big;
    changed[at] = static_cast<char>(changed[at] ^ 1);
    Put("BIG", changed);
    FileIdentity other;
    ASSERT_TRUE(IdentifyFile("AREA1\\BIG", &other));
    EXPECT_NE(other, whole) << at;
  }
  Put("BIG", big + "y");
  ASSERT_TRUE(IdentifyFile("AREA1\\BIG", &again));
  EXPECT_NE(again, whole);
}

}  // namespace
