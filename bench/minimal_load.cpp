// The yardsticks of the L pass benchmark: the least a load into the message
// bases can do, straight on the host's calls.
//
//   bench_minimal_load [--locks | --absolute] AREA_DIR...
//
// For each area directory, its stored messages (*.msg in any case) are taken
// in the order of their numbers, in groups of 1,000. A group first writes a
// small group file of its own (flushed, renamed into place, the directory
// flushed); then each message is read whole, made into its record as the L
// pass makes it (the first 190 bytes the HEADER, the rest the BODY, cut at
// its first "SEEN-BY:" unless the area holds the SEENBY marker, 8Dh 0Ah made
// 0Dh 0Ah) and appended to the area's MESSAGES.DBF and MESSAGES.DBT; then the
// memo file and the table file are flushed, the group file is written again
// the same way, the group's messages are erased, the directory flushed, the
// group file erased and the directory flushed again. So a group makes the
// same eight flushes as a group of the L pass, and the records and memo
// blocks are the same bytes as the L pass writes.
//
// Without --locks the table's record count and the memo file's next free
// block are kept in memory and written once per group, before its flush.
// With --locks every append follows the shared-append protocol of the
// tables, with the very byte-range locks the program takes (open-file
// description locks, not waiting): the share byte read-locked while the
// table is open; per append the header lock, the record count and the next
// free block read again, the memo blocks, the next free block, the record's
// lock, the record with the closing 1Ah, the date and the record count, the
// record's lock and the header lock let go.
//
// With --absolute, the absolute floor: per stored message only its open, one
// read into a buffer that serves every message, its close and its erase, by
// its name in the area's directory held open (no look at its status: a read
// that comes back short is the whole file); the
// group's memo blocks written in one write and its records in another, the
// count and the next free block once, with the same eight flushes per group
// and no locks.
//
// What is known of the format here, and only this, is that of the system's
// message base as the tables' format page describes it: a header of 32
// bytes (count at 4, header length at 8, record length at 10), the fields
// HEADER C 190 and BODY M 10, records of a flag byte and the fields, one 1Ah
// after the last; memo blocks of 512 bytes, block 0 holding the next free
// block, each memo ending with 1Ah 1Ah and zero-filled to its block's end,
// its block number in the record as 10 right-aligned digits.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ascii_case.h"

namespace {

constexpr long kGroupMessages = 1000;
constexpr size_t kHeaderWidth = 190;
constexpr size_t kMemoWidth = 10;
constexpr size_t kRecordLength = 1 + kHeaderWidth + kMemoWidth;
constexpr int64_t kBlock = 512;
constexpr off_t kHeaderLock = 1000000000;
constexpr off_t kShareByte = 2000000002;

bool locks = false;
bool absolute = false;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "bench_minimal_load: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

void Check(bool ok, const std::string& what) {
  if (!ok) Fail(what);
}

uint32_t Get32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void Put32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void Lock(int fd, short type, off_t at) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = 1;
  Check(fcntl(fd, F_OFD_SETLK, &fl) == 0, "lock");
}

void WriteAt(int fd, const void* data, size_t size, off_t at) {
  Check(pwrite(fd, data, size, at) == static_cast<ssize_t>(size), "write");
}

uint32_t ReadCount(int fd, off_t at) {
  unsigned char b[4];
  Check(pread(fd, b, 4, at) == 4, "read");
  return Get32(b);
}

void SyncDir(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  Check(fd >= 0 && fsync(fd) == 0, "flush " + dir);
  close(fd);
}

// The group file: one line per message of the group, flushed, renamed into
// place and its directory flushed, as a commit point is made.
void WriteGroupFile(const std::string& dir, const std::vector<std::string>& names, long first,
                    long end, const char* state) {
  std::string text = std::string("GROUP ") + state + "\r\n";
  for (long i = first; i < end; ++i) {
    text += "MESSAGE " + names[i] + " 0000000000 00000000 00000000 00000000\r\n";
  }
  const std::string temp = dir + "/FLOORGRP.TMP";
  int fd = open(temp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  Check(fd >= 0, "create " + temp);
  WriteAt(fd, text.data(), text.size(), 0);
  Check(fsync(fd) == 0, "flush " + temp);
  close(fd);
  Check(rename(temp.c_str(), (dir + "/FLOORGRP.REC").c_str()) == 0, "rename " + temp);
  SyncDir(dir);
}

long Number(const std::string& name) { return std::strtol(name.c_str(), nullptr, 10); }

bool EndsInMsg(const std::string& name) {
  return name.size() >= 4 && name[0] != '.' && platform::EndsIgnoringAsciiCase(name, ".msg");
}

bool SameIgnoringCase(const std::string& a, const char* b) {
  return platform::SameIgnoringAsciiCase(a, b);
}

// The stored messages of dir in the order of their numbers (equal numbers
// in name order), and whether the directory holds the SEENBY marker.
std::vector<std::string> ListMessages(const std::string& dir, bool* keep_seenby) {
  std::vector<std::pair<long, std::string>> found;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) Fail("list " + dir);
  *keep_seenby = false;
  while (struct dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (SameIgnoringCase(name, "SEENBY")) *keep_seenby = true;
    if (e->d_type == DT_REG && EndsInMsg(name)) found.emplace_back(Number(name), name);
  }
  closedir(d);
  std::sort(found.begin(), found.end());
  std::vector<std::string> names;
  for (auto& [number, name] : found) names.push_back(std::move(name));
  return names;
}

std::string ReadWhole(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  Check(fd >= 0, "open " + path);
  struct stat st;
  Check(fstat(fd, &st) == 0, "stat " + path);
  // One byte more than the size: a short read is the whole file.
  std::string bytes(static_cast<size_t>(st.st_size) + 1, '\0');
  size_t got = 0;
  for (;;) {
    ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
    Check(n >= 0, "read " + path);
    got += static_cast<size_t>(n);
    if (n == 0 || got < bytes.size()) break;
    bytes.resize(bytes.size() * 2);
  }
  close(fd);
  bytes.resize(got);
  return bytes;
}

// The absolute floor's read of the file name in the directory dir_fd
// holds open: one read into buffer, and more only when it comes back full.
void ReadInto(int dir_fd, const std::string& name, std::string* buffer, size_t* got) {
  int fd = openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  Check(fd >= 0, "open " + name);
  *got = 0;
  for (;;) {
    ssize_t n = read(fd, buffer->data() + *got, buffer->size() - *got);
    Check(n >= 0, "read " + name);
    *got += static_cast<size_t>(n);
    if (*got < buffer->size()) break;
    buffer->resize(buffer->size() * 2);
  }
  close(fd);
}

class Base {
 public:
  explicit Base(const std::string& dir) {
    dbf_ = open((dir + "/MESSAGES.DBF").c_str(), O_RDWR | O_CLOEXEC);
    dbt_ = open((dir + "/MESSAGES.DBT").c_str(), O_RDWR | O_CLOEXEC);
    Check(dbf_ >= 0 && dbt_ >= 0, "open the base in " + dir);
    if (locks) Lock(dbf_, F_RDLCK, kShareByte);
    unsigned char h[32 + 2 * 32];
    Check(pread(dbf_, h, sizeof h, 0) == static_cast<ssize_t>(sizeof h), "read the header");
    count_ = Get32(h + 4);
    header_length_ = static_cast<uint32_t>(h[8]) | static_cast<uint32_t>(h[9]) << 8;
    const unsigned char* f1 = h + 32;
    const unsigned char* f2 = h + 64;
    const bool layout = (h[10] | h[11] << 8) == kRecordLength && f1[11] == 'C' &&
                        f1[16] == kHeaderWidth && f2[11] == 'M' && f2[16] == kMemoWidth &&
                        std::strcmp(reinterpret_cast<const char*>(f1), "HEADER") == 0 &&
                        std::strcmp(reinterpret_cast<const char*>(f2), "BODY") == 0;
    if (!layout) {
      std::fprintf(stderr, "bench_minimal_load: %s is no message base\n", dir.c_str());
      std::exit(1);
    }
    next_free_ = ReadCount(dbt_, 0);
    std::time_t now = std::time(nullptr);
    std::tm local;
    localtime_r(&now, &local);
    date_[0] = static_cast<unsigned char>(local.tm_year);
    date_[1] = static_cast<unsigned char>(local.tm_mon + 1);
    date_[2] = static_cast<unsigned char>(local.tm_mday);
  }
  ~Base() {
    close(dbt_);
    close(dbf_);
  }

  void Append(const std::string& header, std::string& body) {
    if (locks) {
      Lock(dbf_, F_WRLCK, kHeaderLock);
      count_ = ReadCount(dbf_, 4);
      next_free_ = ReadCount(dbt_, 0);
    }
    char pointer[kMemoWidth + 1];
    std::memset(pointer, ' ', kMemoWidth);
    if (!body.empty()) {
      const int64_t size = static_cast<int64_t>(body.size()) + 2;
      const int64_t blocks = (size + kBlock - 1) / kBlock;
      std::snprintf(pointer, sizeof pointer, "%10u", next_free_);
      body.append("\x1a\x1a", 2);
      body.resize(static_cast<size_t>(blocks * kBlock), '\0');
      WriteAt(dbt_, body.data(), body.size(), static_cast<off_t>(next_free_) * kBlock);
      next_free_ += static_cast<uint32_t>(blocks);
      if (locks) WriteNextFree();
    }
    const off_t record_lock = kHeaderLock + static_cast<off_t>(count_) + 1;
    if (locks) Lock(dbf_, F_WRLCK, record_lock);
    std::string record(1, ' ');
    record += header;
    record.resize(1 + kHeaderWidth, ' ');
    record.append(pointer, kMemoWidth);
    record += '\x1a';
    WriteAt(dbf_, record.data(), record.size(),
            static_cast<off_t>(header_length_) + static_cast<off_t>(count_) * kRecordLength);
    ++count_;
    if (locks) {
      WriteCount();
      Lock(dbf_, F_UNLCK, record_lock);
      Lock(dbf_, F_UNLCK, kHeaderLock);
    }
  }

  // The absolute floor's append: the record and its memo blocks added to the
  // group's two buffers, written by WriteGroup.
  void AddToGroup(const char* header, size_t header_size, const char* body, size_t body_size) {
    char pointer[kMemoWidth + 1];
    std::memset(pointer, ' ', kMemoWidth);
    if (body_size > 0) {
      const size_t blocks = (body_size + 2 + kBlock - 1) / kBlock;
      std::snprintf(pointer, sizeof pointer, "%10u", group_next_free_);
      const size_t end = group_memos_.size() + blocks * kBlock;
      group_memos_.append(body, body_size);
      group_memos_.append("\x1a\x1a", 2);
      group_memos_.resize(end, '\0');
      group_next_free_ += static_cast<uint32_t>(blocks);
    }
    const size_t at = group_records_.size();
    group_records_.resize(at + kRecordLength, ' ');
    std::memcpy(group_records_.data() + at + 1, header, header_size);
    std::memcpy(group_records_.data() + at + 1 + kHeaderWidth, pointer, kMemoWidth);
  }
  void StartGroup() {
    group_memos_.clear();
    group_records_.clear();
    group_next_free_ = next_free_;
  }
  void WriteGroup() {
    const long records = static_cast<long>(group_records_.size() / kRecordLength);
    group_records_ += '\x1a';
    if (!group_memos_.empty()) {
      WriteAt(dbt_, group_memos_.data(), group_memos_.size(),
              static_cast<off_t>(next_free_) * kBlock);
    }
    WriteAt(dbf_, group_records_.data(), group_records_.size(),
            static_cast<off_t>(header_length_) + static_cast<off_t>(count_) * kRecordLength);
    next_free_ = group_next_free_;
    count_ += static_cast<uint32_t>(records);
  }

  // The end of a group: the count and the next free block written (without
  // the locks, only now), then the memo file and the table file flushed.
  void Flush() {
    if (!locks) {
      WriteNextFree();
      WriteCount();
    }
    Check(fdatasync(dbt_) == 0 && fdatasync(dbf_) == 0, "flush the base");
  }

 private:
  void WriteNextFree() {
    unsigned char b[4];
    Put32(b, next_free_);
    WriteAt(dbt_, b, 4, 0);
  }
  void WriteCount() {
    unsigned char b[7];
    std::memcpy(b, date_, 3);
    Put32(b + 3, count_);
    WriteAt(dbf_, b, 7, 1);
  }

  int dbf_ = -1;
  int dbt_ = -1;
  uint32_t count_ = 0;
  uint32_t header_length_ = 0;
  uint32_t next_free_ = 0;
  unsigned char date_[3] = {};
  std::string group_memos_, group_records_;
  uint32_t group_next_free_ = 0;
};

void ConvertSoftLineEnds(std::string* text) {
  for (size_t i = text->find('\x8d'); i != std::string::npos && i + 1 < text->size();
       i = text->find('\x8d', i + 1)) {
    if ((*text)[i + 1] == '\n') (*text)[i] = '\r';
  }
}

// The absolute floor's group: each message read into the one buffer, its
// body cut and converted there, and added to the group's writes.
void LoadGroupAbsolute(int dir_fd, const std::vector<std::string>& names, long first, long end,
                       bool keep_seenby, Base* base) {
  static std::string buffer(1 << 20, '\0');
  base->StartGroup();
  for (long i = first; i < end; ++i) {
    size_t got = 0;
    ReadInto(dir_fd, names[i], &buffer, &got);
    if (got > 0 && buffer[got - 1] == '\x1a') --got;
    const size_t header = std::min(got, kHeaderWidth);
    std::string_view body(buffer.data() + header, got - header);
    if (!keep_seenby) body = body.substr(0, body.find("SEEN-BY:"));
    char* p = buffer.data() + header;
    for (size_t j = 0; j + 1 < body.size(); ++j) {
      if (p[j] == '\x8d' && p[j + 1] == '\n') p[j] = '\r';
    }
    base->AddToGroup(buffer.data(), header, body.data(), body.size());
  }
  base->WriteGroup();
}

long LoadArea(const std::string& dir) {
  bool keep_seenby = false;
  const std::vector<std::string> names = ListMessages(dir, &keep_seenby);
  if (names.empty()) return 0;
  Base base(dir);
  const long total = static_cast<long>(names.size());
  for (long first = 0; first < total; first += kGroupMessages) {
    const long end = std::min(total, first + kGroupMessages);
    WriteGroupFile(dir, names, first, end, "BEGUN");
    if (absolute) {
      // The messages opened and erased by their names in the directory.
      const int dir_fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      Check(dir_fd >= 0, "open " + dir);
      LoadGroupAbsolute(dir_fd, names, first, end, keep_seenby, &base);
      base.Flush();
      WriteGroupFile(dir, names, first, end, "COMMITTED");
      for (long i = first; i < end; ++i) {
        Check(unlinkat(dir_fd, names[i].c_str(), 0) == 0, "erase " + names[i]);
      }
      close(dir_fd);
      SyncDir(dir);
      Check(unlink((dir + "/FLOORGRP.REC").c_str()) == 0, "erase the group file");
      SyncDir(dir);
      continue;
    }
    for (long i = first; i < end; ++i) {
      std::string bytes = ReadWhole(dir + "/" + names[i]);
      const std::string header = bytes.substr(0, std::min(bytes.size(), kHeaderWidth));
      std::string body = bytes.size() > kHeaderWidth ? bytes.substr(kHeaderWidth) : std::string();
      if (!keep_seenby) {
        const size_t mark = body.find("SEEN-BY:");
        if (mark != std::string::npos) body.resize(mark);
      }
      ConvertSoftLineEnds(&body);
      base.Append(header, body);
    }
    base.Flush();
    WriteGroupFile(dir, names, first, end, "COMMITTED");
    for (long i = first; i < end; ++i) {
      Check(unlink((dir + "/" + names[i]).c_str()) == 0, "erase " + names[i]);
    }
    SyncDir(dir);
    Check(unlink((dir + "/FLOORGRP.REC").c_str()) == 0, "erase the group file");
    SyncDir(dir);
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  long loaded = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--locks") == 0) {
      locks = true;
      continue;
    }
    if (std::strcmp(argv[i], "--absolute") == 0) {
      absolute = true;
      continue;
    }
    loaded += LoadArea(argv[i]);
  }
  std::printf("loaded %ld stored messages%s\n", loaded,
              locks      ? " with the locks"
              : absolute ? " at the absolute floor"
                         : "");
  return 0;
}
