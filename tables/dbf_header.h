// The dBASE III table file's header: the 32-byte prefix (version, date of last
// update, record count, header and record lengths) and the 32-byte field
// descriptors closed by 0Dh. Reading is lenient as dBASE III-compatible writers
// make tables; writing is the one form every reader agrees on.
#ifndef VADIZOD_TABLES_DBF_HEADER_H_
#define VADIZOD_TABLES_DBF_HEADER_H_

#include <cstdint>
#include <string>
#include <vector>

namespace tables {

constexpr int64_t kPrefixSize = 32;
constexpr int64_t kDescriptorSize = 32;
constexpr int kVersionOffset = 0;
constexpr int kDateOffset = 1;  // YY (since 1900), MM, DD
constexpr int kCountOffset = 4;
constexpr int kHeaderLengthOffset = 8;
constexpr int kRecordLengthOffset = 10;
constexpr int kFieldNameSize = 11;
constexpr int kFieldTypeOffset = 11;
constexpr int kFieldLengthOffset = 16;
constexpr int kFieldDecimalsOffset = 17;
constexpr char kVersionPlain = '\x03';
constexpr char kVersionWithMemo = '\x83';
constexpr char kHeaderTerminator = '\x0d';
constexpr char kLiveFlag = ' ';
constexpr char kDeletedFlag = '*';
constexpr int kMaxFieldNameLength = 10;
constexpr int kMemoFieldWidth = 10;

struct Field {
  std::string name;  // upper case
  char type = 'C';   // C, N, L, D, M
  int length = 0;
  int decimals = 0;
  int offset = 0;  // within the record; the deletion flag is byte 0
};

struct Layout {
  std::vector<Field> fields;
  int64_t header_length = 0;
  int64_t record_length = 0;
  bool HasMemo() const;
  int FieldIndex(const std::string& name) const;  // -1 when none, any letter case
};

// Parses a header of header_length bytes (at least kPrefixSize). False when
// it is no table header (no field, lengths that do not add up).
bool ParseHeader(const std::string& bytes, Layout* layout, uint32_t* count);
// The header length that bytes 8 and 9 of a prefix give.
int64_t HeaderLengthOf(const char* prefix);

// Builds fields' offsets and the lengths; false on a field that cannot be
// stored (name, type or width).
bool BuildLayout(std::vector<Field> fields, Layout* layout);
// The header of a table with that layout and count, dated today.
std::string EncodeHeader(const Layout& layout, uint32_t count);
// The seven bytes from kDateOffset: today's date and the count.
std::string EncodeDateAndCount(uint32_t count);

}  // namespace tables

#endif  // VADIZOD_TABLES_DBF_HEADER_H_
