// Memory-variable file layout: an 11-byte zero-padded name, the kind byte CEh
// (a number), width and decimals, the value as an IEEE 754 double least
// significant byte first at offset 32, and the end-of-file byte 1Ah.
#include "tables/memory_variable_file.h"

#include <cstdint>
#include <cstring>

#include "platform/end_of_file.h"
#include "platform/error_codes.h"
#include "platform/error_report.h"
#include "platform/files.h"
#include "tables/writing_name.h"

namespace tables {
namespace {

constexpr size_t kFileSize = 41;
constexpr size_t kNameWidth = 11;
constexpr size_t kKindOffset = 11;
constexpr char kNumberKind = static_cast<char>(0xCE);  // 'N' with its top bit set
constexpr size_t kWidthOffset = 16;
constexpr size_t kDecimalsOffset = 17;
constexpr char kNumberWidth = 10;
constexpr size_t kValueOffset = 32;
constexpr size_t kEndOffset = 40;

}  // namespace

std::string MemoryVariableFileBytes(const std::string& name, double value) {
  std::string bytes(kFileSize, '\0');
  bytes.replace(0, std::min(name.size(), kNameWidth - 1), name.substr(0, kNameWidth - 1));
  bytes[kKindOffset] = kNumberKind;
  bytes[kWidthOffset] = kNumberWidth;
  bytes[kDecimalsOffset] = 0;
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  for (int i = 0; i < 8; ++i) bytes[kValueOffset + i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
  bytes[kEndOffset] = platform::kEndOfFile;
  return bytes;
}

void SaveMemoryVariableFile(const std::string& dos_name, const std::string& name, double value) {
  const std::string bytes = MemoryVariableFileBytes(name, value);
  platform::FileSystem& fs = platform::Fs();
  platform::Handle h;
  const std::string host_name = platform::HostPathForCreate(dos_name);
  // Written whole under a name of its own, flushed, and only then renamed
  // over the old file, the directory flushed after: the other programs read
  // the old number or the new one, after a power loss as well, never a file
  // cut or empty.
  const std::string writing = WritingName(host_name);
  int error = fs.Create(writing, &h);
  if (error == platform::kDosOk) {
    const bool written = fs.WriteAt(h, 0, bytes.data(), bytes.size()) && fs.Sync(h);
    fs.Close(h);
    error = platform::kDosDiskFull;
    if (written) {
      error = platform::kDosAccessDenied;
      if (fs.Rename(writing, host_name) && fs.SyncDirectory(DirectoryOf(host_name))) return;
    }
  }
  const std::string host_text = platform::LastHostError().text;
  if (fs.Exists(writing)) {
    fs.Erase(writing);  // a failed erase leaves only a file of this program's own
  }
  platform::ReportError({.subsystem = platform::kBaseSubsystem,
                         .code = platform::kBaseCreateError,
                         .description = "Create error",
                         .operation = "SAVE",
                         .file = dos_name,
                         .dos_error = error,
                         .host_file = host_name,
                         .host_error = host_text});
}

}  // namespace tables
