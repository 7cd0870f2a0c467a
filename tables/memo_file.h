// The dBASE III memo file (.dbt): 512-byte blocks; block 0 holds the number of
// the next free block in bytes 0 to 3; each memo starts on a block boundary,
// ends with 1Ah 1Ah and is zero-filled to the end of its last block. The table
// file's memo field holds the first block's number as 10 right-aligned digits,
// blanks for an empty memo.
#ifndef VADIZOD_TABLES_MEMO_FILE_H_
#define VADIZOD_TABLES_MEMO_FILE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/end_of_file.h"
#include "platform/files.h"

namespace tables {

constexpr int64_t kMemoBlockSize = 512;
constexpr int kNextFreeOffset = 0;
// A memo ends with the end-of-file byte twice.
inline constexpr char kMemoEndBytes[] = {platform::kEndOfFile, platform::kEndOfFile};
inline constexpr std::string_view kMemoEnd(kMemoEndBytes, sizeof kMemoEndBytes);

// Whether a memo can hold text whole: a reader ends the memo at its first
// 1Ah 1Ah, so a text holding one, or ending in 1Ah (which the end mark then
// follows), reads back cut.
inline bool MemoHoldsWhole(std::string_view text) {
  return text.find(kMemoEnd) == std::string_view::npos &&
         (text.empty() || text.back() != platform::kEndOfFile);
}

// The blocks a memo of text_length bytes fills as it is written from its
// first block on: the text, 1Ah 1Ah, zeros to the end of the last block.
uint32_t MemoBlocks(size_t text_length);
// The largest block number a memo may start at or run up to: the next-free
// number after it must still fit block 0's 32 bits.
constexpr int64_t kLastMemoBlock = 0xffffffff;

// A next-free number this far beyond the memo file's end cannot be right: no
// append leaves such a gap (its memo blocks are written before the number,
// and a torn foreign append leaves at most one record's memos unwritten).
constexpr int64_t kLargestGapBlocks = 1 << 16;

// The memo field's bytes for block in a field width bytes wide: the number
// right-aligned, blanks for 0 (no memo). False when the number does not fit
// the width (a field narrower than kMemoFieldWidth cannot hold every block).
bool EncodeMemoPointer(uint32_t block, int width, std::string* field);
// Writes the memo text at block, its blocks as MemoBlocks counts them, in one write,
// the end marks and zeros put after the text itself for that write (the text
// is as it was after it) and never copied but when it has no room for them:
// a long one is then written in two; false on a failed write.
bool WriteMemoAt(platform::Handle h, int64_t block, std::string* text);
// The room WriteMemoAt wants after a text to write it without a copy.
inline constexpr size_t kMemoRoom = kMemoEnd.size() + kMemoBlockSize - 1;
// Reads a memo field; blanks give 0. False when it holds anything but digits
// with blanks around them.
bool ParseMemoPointer(const char* field, int width, uint32_t* block);
// Block 0 of a new, empty memo file.
std::string NewMemoFileHeader();

bool ReadNextFree(platform::Handle h, uint32_t* next_free);
bool WriteNextFree(platform::Handle h, uint32_t next_free);

// Reads memos through a window of the file: a copy reads them in the order
// they were written, so one window serves many memos. A copy may first map
// the file, and then finds each memo in place.
class MemoReader {
 public:
  MemoReader(platform::Handle h, size_t window);
  ~MemoReader();
  MemoReader(const MemoReader&) = delete;
  MemoReader& operator=(const MemoReader&) = delete;

  // Reads the file's first size bytes through a mapping from now on, where
  // the file system can map them; memos past them still through the window.
  void MapFile(int64_t size);
  // The memo starting at block: up to 1Ah 1Ah, also across blocks and
  // windows, or to the end of the file. False when block lies past the end
  // or the file cannot be read.
  bool Read(uint32_t block, std::string* text);
  // As Read, but the memo is given as a view into the mapping or the window
  // when it lies whole inside it (else into scratch); valid until the next
  // call. With stored, also the memo's blocks as the mapped file holds them
  // when they are exactly the blocks WriteMemoAt writes of the memo (the
  // 1Ah 1Ah right after it, the rest of its last block zero), so that a copy
  // may take them as they are; else stored is empty. stored stays valid as
  // long as the reader.
  bool View(uint32_t block, std::string_view* memo, std::string* scratch,
            std::string_view* stored = nullptr);
  // A read of the file failed since the reader was made: a Read or View
  // that answered false then says nothing of the memo, which may be whole.
  bool ReadFailed() const { return read_failed_; }

 private:
  bool Fill(int64_t offset);
  // The memo found whole inside the mapping; false when it is not.
  bool ViewMapped(int64_t pos, std::string_view* memo, std::string_view* stored) const;

  platform::Handle handle_;
  std::string buffer_;
  int64_t start_ = 0;
  size_t length_ = 0;
  std::unique_ptr<platform::ReadMapping> mapping_;
  bool read_failed_ = false;
};

}  // namespace tables

#endif  // VADIZOD_TABLES_MEMO_FILE_H_
