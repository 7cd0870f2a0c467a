// Reading and writing the table file's header.
#include "tables/dbf_header.h"

#include <ctime>

#include "platform/ascii_case.h"
#include "tables/little_endian.h"

namespace tables {
namespace {}  // namespace

bool Layout::HasMemo() const {
  for (const Field& f : fields) {
    if (f.type == 'M') return true;
  }
  return false;
}

// The search upper-cases only the argument, so it relies on ParseHeader and BuildLayout having
// stored the names in upper case. If two fields share a name, the first one wins.
int Layout::FieldIndex(const std::string& name) const {
  std::string upper = platform::AsciiUpper(name);
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].name == upper) return static_cast<int>(i);
  }
  return -1;
}

int64_t HeaderLengthOf(const char* prefix) { return GetLe16(prefix + kHeaderLengthOffset); }

// Field offsets are not read from the file but summed from the widths in descriptor order. The
// layout and count may already be partly filled when this returns false, so use them only after
// true.
bool ParseHeader(const std::string& bytes, Layout* layout, uint32_t* count) {
  if (static_cast<int64_t>(bytes.size()) < kPrefixSize) return false;
  layout->fields.clear();
  layout->header_length = HeaderLengthOf(bytes.data());
  layout->record_length = GetLe16(bytes.data() + kRecordLengthOffset);
  *count = GetLe32(bytes.data() + kCountOffset);
  // Byte 0 of a record is the deletion flag, so the first field starts at 1.
  int offset = 1;
  // A header without the terminator is accepted: the loop also ends when fewer than 32 bytes
  // remain.
  for (int64_t at = kPrefixSize; at + kDescriptorSize <= static_cast<int64_t>(bytes.size());
       at += kDescriptorSize) {
    const char* d = bytes.data() + at;
    if (d[0] == kHeaderTerminator) break;
    Field f;
    size_t name_length = 0;
    while (name_length < kFieldNameSize && d[name_length] != '\0') ++name_length;
    f.name = platform::AsciiUpper(std::string(d, name_length));
    f.type = platform::AsciiUpper(d[kFieldTypeOffset]);
    // Through unsigned char, a width of 190 stays 190 where char is signed, instead of turning
    // negative.
    f.length = static_cast<unsigned char>(d[kFieldLengthOffset]);
    f.decimals = static_cast<unsigned char>(d[kFieldDecimalsOffset]);
    f.offset = offset;
    offset += f.length;
    layout->fields.push_back(f);
  }
  if (layout->fields.empty()) return false;
  // The record length the header gives is the stride; the fields must fit in it.
  return offset <= layout->record_length;
}

// Works on its own copy of the fields and fills the layout only after every field has passed, so a
// false return leaves it untouched. L, D and M fields get their fixed width whatever length was
// asked for.
bool BuildLayout(std::vector<Field> fields, Layout* layout) {
  if (fields.empty()) return false;
  int offset = 1;
  for (Field& f : fields) {
    f.name = platform::AsciiUpper(f.name);
    if (f.name.empty() || f.name.size() > kMaxFieldNameLength) return false;
    switch (f.type) {
      case 'C':
      case 'N':
        if (f.length < 1 || f.length > 254) return false;
        break;
      case 'L':
        f.length = 1;
        break;
      case 'D':
        f.length = 8;
        break;
      case 'M':
        f.length = kMemoFieldWidth;
        break;
      default:
        return false;
    }
    if (f.type != 'N') f.decimals = 0;
    f.offset = offset;
    offset += f.length;
  }
  layout->fields = std::move(fields);
  layout->record_length = offset;
  // The last 1 is the terminator byte. Two fields, C of 190 and M of 10, give offsets 1 and 191,
  // record length 201 and header length 32 + 64 + 1 = 97.
  layout->header_length =
      kPrefixSize + kDescriptorSize * static_cast<int64_t>(layout->fields.size()) + 1;
  return true;
}

std::string EncodeDateAndCount(uint32_t count) {
  // The date is worked out once a second, not for every appended record
  // (each working out looks at the time zone again).
  static std::time_t last = -1;
  static std::tm local;
  std::time_t now = std::time(nullptr);
  if (now != last) {
    // localtime returns a pointer to storage that later calls overwrite, so the result is copied.
    local = *std::localtime(&now);
    last = now;
  }
  std::string bytes(7, '\0');
  bytes[0] = static_cast<char>(local.tm_year % 256);
  bytes[1] = static_cast<char>(local.tm_mon + 1);
  bytes[2] = static_cast<char>(local.tm_mday);
  // The string starts at file offset 1, so index 3 lands on kCountOffset, which is 4.
  PutLe32(bytes.data() + 3, count);
  return bytes;
}

std::string EncodeHeader(const Layout& layout, uint32_t count) {
  // The zero fill also ends each name: BuildLayout allows 10 characters in the 11-byte slot, and
  // ParseHeader stops at the first zero.
  std::string bytes(static_cast<size_t>(layout.header_length), '\0');
  bytes[kVersionOffset] = layout.HasMemo() ? kVersionWithMemo : kVersionPlain;
  bytes.replace(kDateOffset, 7, EncodeDateAndCount(count));
  PutLe16(bytes.data() + kHeaderLengthOffset, static_cast<uint32_t>(layout.header_length));
  PutLe16(bytes.data() + kRecordLengthOffset, static_cast<uint32_t>(layout.record_length));
  for (size_t i = 0; i < layout.fields.size(); ++i) {
    const Field& f = layout.fields[i];
    char* d = bytes.data() + kPrefixSize + kDescriptorSize * static_cast<int64_t>(i);
    f.name.copy(d, f.name.size());
    d[kFieldTypeOffset] = f.type;
    d[kFieldLengthOffset] = static_cast<char>(f.length);
    d[kFieldDecimalsOffset] = static_cast<char>(f.decimals);
  }
  bytes[static_cast<size_t>(layout.header_length) - 1] = kHeaderTerminator;
  return bytes;
}

}  // namespace tables
