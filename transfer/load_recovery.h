// Taking up a load group that a kill or a power loss interrupted, from its
// record (areas/load_record.h) and nothing else.
#ifndef VADIZOD_TRANSFER_LOAD_RECOVERY_H_
#define VADIZOD_TRANSFER_LOAD_RECOVERY_H_

#include <string>

// With the area's base open shared in the current slot and its load lock
// held (so no other loader is at work in the area, and the group's records
// lie where the record says), settles the group record of the area directory
// ckpath, if there is one:
//  - COMMITTED: the group's records are on the disk; each stored message the
//    record names whose record stands in the base at its number (the count
//    plus 1, 2, ...) and that is still there (the same name, size and
//    record) is erased; then the record.
//  - BEGUN: the group's records are checked one by one at the numbers the
//    record gives them, the count it names plus 1, 2, ...: a whole record of
//    the group is kept; a torn one (a sector, a page, the old closing 1Ah or a
//    memo block that did not reach the disk) is written anew in place from
//    its stored message, under the header lock and its record lock; one
//    beyond the file or taken by another node's record since is left to be
//    loaded again. The count then covers the kept and mended records; other
//    nodes' records are never touched and the numbering never changes. The
//    base is flushed, the record marked COMMITTED for the records now in the
//    base, their stored messages erased, and the record erased.
// keep_seenby is the area's SEEN-BY setting, with which the stored messages
// are read again. Returns false when the area is to be left alone for this
// pass: a record under the group record's name that cannot be read or is no
// whole group record (logged once).
bool SettleInterruptedLoad(const std::string& ckpath, bool keep_seenby);

#endif  // VADIZOD_TRANSFER_LOAD_RECOVERY_H_
