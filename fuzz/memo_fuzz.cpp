// The memo reader: a memo runs from its block to the first 1Ah 1Ah, across
// block and window boundaries, or to the end of the file; a block past the
// end is no memo. The input is the memo file, its first bytes choosing the
// block and the reader's window; the answer is checked against a plain
// search of the whole file. The memo pointer parser takes the first ten
// bytes as a memo field.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/files.h"
#include "tables/dbf_header.h"
#include "tables/memo_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  uint32_t block_pick = static_cast<unsigned char>(input[0]);
  size_t window = 1 + static_cast<unsigned char>(input[1]) * 4;
  const std::string file = input.substr(2);

  uint32_t pointer = 0;
  if (file.size() >= static_cast<size_t>(tables::kMemoFieldWidth) &&
      tables::ParseMemoPointer(file.data(), tables::kMemoFieldWidth, &pointer)) {
    // What parses must encode back to a field that parses to the same block.
    uint32_t again = 0;
    std::string field;
    if (!tables::EncodeMemoPointer(pointer, tables::kMemoFieldWidth, &field) ||
        !tables::ParseMemoPointer(field.data(), tables::kMemoFieldWidth, &again) ||
        again != pointer) {
      __builtin_trap();
    }
  }

  const std::string path = fuzzing::Dir() / "M.DBT";
  fuzzing::WriteFile(path, file);
  platform::Handle h = platform::kNoHandle;
  if (platform::Fs().Open(path, platform::OpenMode::kRead, &h) != platform::kDosOk)
    __builtin_trap();
  tables::MemoReader reader(h, window);
  // Several memos through one reader, as a copy reads them.
  for (uint32_t block : {block_pick % 8, block_pick / 8, block_pick % 3}) {
    std::string text;
    bool read = reader.Read(block, &text);
    const size_t start = static_cast<size_t>(block) * tables::kMemoBlockSize;
    bool want_read = start < file.size();
    std::string want;
    if (want_read) {
      size_t end = file.find("\x1a\x1a", start);
      want = file.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
    if (read != want_read || (read && text != want)) __builtin_trap();
  }
  platform::Fs().Close(h);

  // A memo written at a block fills the blocks MemoBlocks counts, leaves the
  // text as it was, and reads back as the text unless the text holds the
  // end mark.
  const std::string text = file.substr(0, 1500);
  const std::string written = fuzzing::Dir() / "W.DBT";
  fuzzing::WriteFile(written, "");
  if (platform::Fs().Open(written, platform::OpenMode::kReadWrite, &h) != platform::kDosOk)
    __builtin_trap();
  std::string writing = text;
  if (!tables::WriteMemoAt(h, 1, &writing) || writing != text ||
      platform::Fs().Size(h) !=
          (1 + static_cast<int64_t>(tables::MemoBlocks(text.size()))) * tables::kMemoBlockSize) {
    __builtin_trap();
  }
  std::string back;
  tables::MemoReader written_reader(h, window);
  if (!written_reader.Read(1, &back) || (tables::MemoHoldsWhole(text) && back != text)) {
    __builtin_trap();
  }
  platform::Fs().Close(h);
  return 0;
}
