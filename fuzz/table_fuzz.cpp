// The table reader against damaged tables: the header and field descriptors,
// record counts and lengths, records and memo pointers. The input is a table
// file and its memo file (a 16-bit length of the table file first), or, with
// its first byte odd, patches (offset, byte) onto a sound message base of
// three records. The engine must read the table whole or end with its error
// report, never read past the files; a table it copied whole it also read
// whole, and the copy reads back whole.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_support.h"
#include "library/table_layouts.h"
#include "tables/dbf_header.h"
#include "tables/table_engine.h"

namespace {

using fuzzing::Dir;

struct Sound {
  std::string dbf, dbt;
};

// A message base of three records, one memo over two blocks, one record
// marked: made through the engine as the system makes its bases.
const Sound& SoundBase() {
  static const Sound sound = [] {
    fuzzing::EndsTheRun([] {
      // The message-base layout, made as the system makes its template in the
      // current directory, is left open exclusively in slot 1; the fuzzer's
      // own directory is the current one again afterwards.
      const std::filesystem::path fuzzer_dir = std::filesystem::current_path();
      std::filesystem::current_path(Dir() / ".");
      tables::SelectSlot(1);
      MAKE_DBF(kMessagesLayout);
      std::filesystem::current_path(fuzzer_dir);
      const std::string bodies[] = {"short", std::string(700, 'x'), ""};
      for (int i = 0; i < 3; ++i) {
        tables::AppendBlank();
        tables::ReplaceText("HEADER", "HEADER" + std::to_string(i));
        tables::ReplaceText("BODY", bodies[i]);
        if (i == 1) tables::DeleteRecord();
      }
      tables::CloseAll();
    });
    Sound made{fuzzing::ReadFile(Dir() / "MESSAGES.DBF"),
               fuzzing::ReadFile(Dir() / "MESSAGES.DBT")};
    if (made.dbf.size() != 97 + 3 * 201 + 1 || made.dbt.size() != 4 * 512) __builtin_trap();
    return made;
  }();
  return sound;
}

void ReadWhole(const std::string& name, bool exclusive) {
  tables::SelectSlot(1);
  if (!tables::OpenTable(name, exclusive)) return;
  const long count = tables::RecCount();
  for (long n = 1; n <= count; ++n) {
    tables::GoTo(n);
    for (const char* field : {"HEADER", "BODY", "NAME"}) tables::FieldText(field);
    tables::FieldNumber("HEADER");
    tables::Deleted();
  }
  tables::SetHideDeleted(true);
  tables::GoTo(1);
  for (long n = 0; n <= count && !tables::Eof(); ++n) tables::Skip(1);
  tables::SetHideDeleted(false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::string dbf, dbt;
  if (input[0] & 1) {
    dbf = SoundBase().dbf;
    dbt = SoundBase().dbt;
    for (size_t i = 1; i + 2 < input.size(); i += 3) {
      size_t at = static_cast<unsigned char>(input[i]) | static_cast<unsigned char>(input[i + 1])
                                                             << 8;
      std::string& file = at & 0x8000 ? dbt : dbf;
      at &= 0x7fff;
      if (at < file.size()) {
        file[at] = input[i + 2];
      } else if (input[i + 2] == 0) {
        file.resize(at % (file.size() + 1));  // cut the file there
      }
    }
  } else {
    size_t length =
        size >= 3
            ? (static_cast<unsigned char>(input[1]) | static_cast<unsigned char>(input[2]) << 8)
            : 0;
    std::string rest = size >= 3 ? input.substr(3) : "";
    length = std::min(length, rest.size());
    dbf = rest.substr(0, length);
    dbt = rest.substr(length);
  }

  // The header parser alone, on whatever bytes there are.
  tables::Layout layout;
  uint32_t count = 0;
  tables::ParseHeader(dbf, &layout, &count);

  fuzzing::WriteFile(Dir() / "T.DBF", dbf);
  fuzzing::WriteFile(Dir() / "T.DBT", dbt);
  const bool shared_ended = fuzzing::EndsTheRun([] { ReadWhole(Dir() / "T", false); });
  tables::CloseAll();
  bool copied = false;
  fuzzing::EndsTheRun([&] {
    tables::SelectSlot(1);
    if (!tables::OpenTable(Dir() / "T", true)) return;
    tables::CopyTable(Dir() / "C");  // every record, the marked ones too
    copied = true;
  });
  tables::CloseAll();
  if (copied) {
    // What the engine wrote it reads back whole.
    if (fuzzing::EndsTheRun([] { ReadWhole(Dir() / "C", false); })) __builtin_trap();
    tables::CloseAll();
    // A table the engine copied whole it also read whole shared.
    if (shared_ended) __builtin_trap();
  }
  return 0;
}
