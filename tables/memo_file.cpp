// Memo blocks, memo pointers and the next-free number of the memo file.
#include "tables/memo_file.h"

#include <cstring>
#include <string_view>

#include "tables/dbf_header.h"
#include "tables/little_endian.h"

namespace tables {
namespace {

constexpr char kZeroBlock[kMemoBlockSize] = {};

}  // namespace

uint32_t MemoBlocks(size_t text_length) {
  int64_t used = static_cast<int64_t>(text_length) + static_cast<int64_t>(kMemoEnd.size());
  return static_cast<uint32_t>((used + kMemoBlockSize - 1) / kMemoBlockSize);
}

bool WriteMemoAt(platform::Handle h, int64_t block, std::string* text) {
  constexpr size_t kCopiedUpTo = 64 << 10;  // a short memo goes in one write
  const int64_t at = block * kMemoBlockSize;
  const size_t length = text->size();
  const size_t whole = static_cast<size_t>(MemoBlocks(length) * kMemoBlockSize);
  if (text->capacity() < whole && length > kCopiedUpTo) {
    std::string tail(whole - length, '\0');
    tail.replace(0, kMemoEnd.size(), kMemoEnd);
    return platform::Fs().WriteAt(h, at, text->data(), length) &&
           platform::Fs().WriteAt(h, at + static_cast<int64_t>(length), tail.data(), tail.size());
  }
  // The end marks and the last block's zeros go after the text where it is
  // held (a text read from a file mostly has the room already), and the text
  // is given back as it was once written.
  text->append(kMemoEnd);
  text->resize(whole, '\0');
  const bool written = platform::Fs().WriteAt(h, at, text->data(), whole);
  text->resize(length);
  return written;
}

bool EncodeMemoPointer(uint32_t block, int width, std::string* field) {
  if (width < 0) return false;
  field->assign(static_cast<size_t>(width), ' ');
  if (block == 0) return true;
  const std::string digits = std::to_string(block);
  if (digits.size() > field->size()) return false;
  field->replace(field->size() - digits.size(), digits.size(), digits);
  return true;
}

bool ParseMemoPointer(const char* field, int width, uint32_t* block) {
  int i = 0;
  while (i < width && (field[i] == ' ' || field[i] == '\0')) ++i;
  uint64_t value = 0;
  int digits = 0;
  while (i < width && field[i] >= '0' && field[i] <= '9') {
    value = value * 10 + static_cast<uint64_t>(field[i] - '0');
    if (value > 0xffffffffu) return false;
    ++i;
    ++digits;
  }
  while (i < width && (field[i] == ' ' || field[i] == '\0')) ++i;
  if (i != width) return false;
  *block = digits == 0 ? 0 : static_cast<uint32_t>(value);
  return true;
}

std::string NewMemoFileHeader() {
  std::string block(static_cast<size_t>(kMemoBlockSize), '\0');
  PutLe32(block.data() + kNextFreeOffset, 1);
  return block;
}

bool ReadNextFree(platform::Handle h, uint32_t* next_free) {
  char bytes[4];
  if (platform::Fs().ReadAt(h, kNextFreeOffset, bytes, sizeof bytes) != sizeof bytes) return false;
  *next_free = GetLe32(bytes);
  return true;
}

bool WriteNextFree(platform::Handle h, uint32_t next_free) {
  char bytes[4];
  PutLe32(bytes, next_free);
  return platform::Fs().WriteAt(h, kNextFreeOffset, bytes, sizeof bytes);
}

MemoReader::MemoReader(platform::Handle h, size_t window) : handle_(h), buffer_(window, '\0') {}

MemoReader::~MemoReader() = default;

void MemoReader::MapFile(int64_t size) { mapping_ = platform::Fs().MapForReading(handle_, size); }

bool MemoReader::ViewMapped(int64_t pos, std::string_view* memo, std::string_view* stored) const {
  if (mapping_ == nullptr || pos >= mapping_->size()) return false;
  std::string_view rest(mapping_->data() + pos, static_cast<size_t>(mapping_->size() - pos));
  size_t end = rest.find(kMemoEnd);
  // No closing pair inside the mapping: the window reads on past it.
  if (end == std::string_view::npos) return false;
  *memo = rest.substr(0, end);
  if (stored == nullptr) return true;
  // A foreign writer may leave bytes after the 1Ah 1Ah in the last block;
  // the copy writes zeros there, so such blocks are not taken as they are.
  size_t whole = static_cast<size_t>(MemoBlocks(end)) * static_cast<size_t>(kMemoBlockSize);
  size_t tail = end + kMemoEnd.size();
  if (whole <= rest.size() && std::memcmp(rest.data() + tail, kZeroBlock, whole - tail) == 0) {
    *stored = rest.substr(0, whole);
  }
  return true;
}

bool MemoReader::Fill(int64_t offset) {
  int64_t got = platform::Fs().ReadAt(handle_, offset, buffer_.data(), buffer_.size());
  start_ = offset;
  length_ = got < 0 ? 0 : static_cast<size_t>(got);
  if (got < 0) read_failed_ = true;
  return got >= 0;
}

bool MemoReader::View(uint32_t block, std::string_view* memo, std::string* scratch,
                      std::string_view* stored) {
  int64_t pos = static_cast<int64_t>(block) * kMemoBlockSize;
  if (stored != nullptr) *stored = std::string_view();
  if (ViewMapped(pos, memo, stored)) return true;
  for (int turn = 0; turn < 2; ++turn) {
    if (pos >= start_ && pos < start_ + static_cast<int64_t>(length_)) {
      std::string_view piece(buffer_.data() + (pos - start_),
                             static_cast<size_t>(start_ + static_cast<int64_t>(length_) - pos));
      size_t end = piece.find(kMemoEnd);
      if (end != std::string_view::npos) {
        *memo = piece.substr(0, end);
        return true;
      }
    }
    // Not whole in the window: once more with the window starting at the memo.
    if (turn == 0 && pos != start_ && !Fill(pos)) return false;
  }
  if (!Read(block, scratch)) return false;
  *memo = *scratch;
  return true;
}

bool MemoReader::Read(uint32_t block, std::string* text) {
  text->clear();
  int64_t pos = static_cast<int64_t>(block) * kMemoBlockSize;
  bool first = true;
  for (;;) {
    if (pos < start_ || pos >= start_ + static_cast<int64_t>(length_)) {
      if (!Fill(pos)) return false;
      if (length_ == 0) return !first;  // no closing 1Ah 1Ah: the memo runs to the end
    }
    std::string_view piece(buffer_.data() + (pos - start_),
                           static_cast<size_t>(start_ + static_cast<int64_t>(length_) - pos));
    // The closing pair split between two windows.
    if (!text->empty() && text->back() == platform::kEndOfFile &&
        piece.front() == platform::kEndOfFile) {
      text->pop_back();
      return true;
    }
    size_t end = piece.find(kMemoEnd);
    if (end != std::string_view::npos) {
      text->append(piece.substr(0, end));
      return true;
    }
    text->append(piece);
    pos += static_cast<int64_t>(piece.size());
    first = false;
  }
}

}  // namespace tables
