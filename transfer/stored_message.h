// Stored messages: the "*.MSG" files of an area, taken in the order of their
// numbers, and the transform of one message into a message-base record.
#ifndef VADIZOD_TRANSFER_STORED_MESSAGE_H_
#define VADIZOD_TRANSFER_STORED_MESSAGE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "library/message_header.h"
#include "platform/files.h"

// The largest stored message the L pass loads: 16 MB. A FidoNet stored
// message is a few kilobytes (FTS-0001 programs kept texts below 64 KB); a
// larger file is no message of any mail program, and loading it would take
// memory of its size. It stays where it is, unloaded.
constexpr int64_t kLargestStoredMessage = 16 << 20;

struct StoredMessageFile {
  std::string name;       // as the directory holds it
  std::string host_path;  // that very entry of the area's directory
  long number = 0;        // the leading decimal number of the name; none gives 0
  // The host opens it by its name (platform::DirEntry::openable): one it
  // cannot is listed, never read nor erased, and named in the log.
  bool openable = true;
};

// The log line of a stored message the host cannot open by its name, once
// per run: true the first time the run asks for path (the area's path and the
// name), false after.
bool FirstNamingOfUnopenable(const std::string& path);

// The leading decimal number of a file name ("12.MSG" 12, "0012.MSG" 12,
// "X.MSG" 0).
long StoredMessageNumber(const std::string& name);

// The stored messages of the area directory ckpath, ordered by number, equal
// numbers in name order: the regular files (no links) of that directory whose
// names end in ".msg", each name one entry of it.
std::vector<StoredMessageFile> ListStoredMessages(const std::string& ckpath);
// The same from the listing of the directory held for the area
// (platform::HeldListMatching), the one its own names were looked up in: a
// stored message made since it was taken is not among them (it waits for the
// next pass), and one erased since reads as unreadable.
std::vector<StoredMessageFile> ListHeldStoredMessages(const std::string& ckpath);

// Reads a listed stored message whole: only the regular file the listing
// found, never through a symbolic link (also one put in its place since),
// and none larger than kLargestStoredMessage (kTooLarge, nothing read).
platform::ReadResult ReadStoredMessage(const StoredMessageFile& file, std::string* bytes);
// The directory of an area's stored messages, held open while they are
// taken and erased, so that each is opened and erased by its name in it
// rather than by its whole path (platform::FileSystem::OpenDirectory), with
// the buffer every message taken is read into. Closed when it goes.
class StoredMessageDirectory {
 public:
  explicit StoredMessageDirectory(const std::string& ckpath);
  ~StoredMessageDirectory();
  StoredMessageDirectory(const StoredMessageDirectory&) = delete;
  StoredMessageDirectory& operator=(const StoredMessageDirectory&) = delete;

  platform::Handle handle() const { return handle_; }
  std::string* buffer() { return &buffer_; }

 private:
  platform::Handle handle_ = platform::kNoHandle;
  std::string buffer_;
};

// Reads a listed stored message of dir whole as ReadStoredMessage does, to
// be erased by the L pass once what it became is on the disk: *bytes views
// it in dir's buffer until the next message is taken. When it is read,
// *kept is the open its erase goes through (EraseTakenMessage), or that is
// let go of when it is not erased (LetGoOfStoredMessage); kNoHandle where the
// host erases by name. Otherwise nothing stays open.
platform::ReadResult TakeStoredMessage(const StoredMessageFile& file, StoredMessageDirectory* dir,
                                       std::string_view* bytes, platform::Handle* kept);
// Erases a listed stored message: that entry of the directory, nothing else;
// by its name in dir where given.
bool EraseStoredMessage(const StoredMessageFile& file, const StoredMessageDirectory* dir = nullptr);
// Erases a stored message of dir that TakeStoredMessage read, through kept
// where the host kept the open: the very file read.
bool EraseTakenMessage(const StoredMessageFile& file, const StoredMessageDirectory& dir,
                       platform::Handle kept);
// Closes the open kept of a stored message read but not erased: it stays.
void LetGoOfStoredMessage(platform::Handle kept);
// Whether the stored messages of the area directory ckpath can be erased by
// this program (the directory lets it remove entries).
bool StoredMessagesErasable(const std::string& ckpath);

struct MessageRecord {
  std::string header;    // HEADER: the raw header bytes
  std::string body;      // BODY: after the SEEN-BY cut and soft line-end conversion
  bool skipped = false;  // the high-water-mark message
};

// The number of the high-water-mark message: by the stored-message
// convention of FTS-0001 a tosser keeps its high-water mark in 1.MSG, and no
// other message is one.
constexpr long kHighWaterMarkNumber = 1;

// The record for the stored message `bytes` (as read whole) of the given
// number. Unless keep_seenby, the body is cut at its first "SEEN-BY:". The
// message numbered 1 whose body holds "to store the high water mark" without
// "Ignore this message!" is the high-water-mark message; a message of any
// other number quoting those words is mail. (The load recovery gives no
// number: it looks only at messages that were loaded.) Only the body that is
// kept is copied, into memory with the room its memo's end wants
// (tables::kMemoRoom), so that the memo file gets it without a copy more.
MessageRecord TransformStoredMessage(std::string_view bytes, bool keep_seenby, long number = 0);

// The sender's name and the subject of a stored message's header
// (library/message_header.h) as a log line may hold them: trailing blanks
// dropped, every control byte shown as "?".
std::string MessageSender(const std::string& header);
std::string MessageSubject(const std::string& header);

// Every 8Dh directly followed by 0Ah becomes 0Dh.
void ConvertSoftLineEnds(std::string* text);

#endif  // VADIZOD_TRANSFER_STORED_MESSAGE_H_
