// Where the table engine's locks lie in a .dbf file. The bytes are the ones
// the other programs of the system lock, so every node, whatever system it
// runs on, sees the same locks on a shared network drive.
//
// They lie far above any data (a table never grows to a gigabyte) because a
// byte-range lock on a DOS or Windows client, passed on by the file server,
// keeps other clients from reading and writing the locked bytes. Locks on the
// data itself would make a locked record unreadable to the other nodes; locks
// a gigabyte above it stop nothing but other locks.
#ifndef VADIZOD_TABLES_LOCK_LAYOUT_H_
#define VADIZOD_TABLES_LOCK_LAYOUT_H_

#include <cstdint>

namespace tables {

// Record n is locked by the byte at kRecordLockBase + n.
constexpr int64_t kRecordLockBase = 1000000000;
// The header lock: held for the moment of an append or of a rewrite of a
// shared table's header (record count, memo file's next free block).
constexpr int64_t kHeaderLockByte = kRecordLockBase;
// The whole-table lock: every record byte.
constexpr int64_t kTableLockStart = kRecordLockBase + 1;
constexpr int64_t kTableLockLength = 1000000000;
// The share byte: a shared open holds a read lock on it, an exclusive open a
// write lock, for as long as the table is open.
constexpr int64_t kShareLockByte = 2000000002;
// The load lock, between the whole-table lock and the share byte: held by a
// program loading the stored messages of the area that the table is the base
// of, so that two loaders of one area directory take turns.
constexpr int64_t kLoadLockByte = 2000000001;

}  // namespace tables

#endif  // VADIZOD_TABLES_LOCK_LAYOUT_H_
