// The names of an area's files, each appended to the area's path CKPATH: the
// message base, the SEEN-BY marker, the two last-read files, and the
// files of a new base, of a trim and of a repair (areas/new_base.h,
// areas/trim_commit.h and areas/repair_commit.h say how they are used; their
// commit records are named in areas/commit_record.h).
#ifndef VADIZOD_AREAS_AREA_FILES_H_
#define VADIZOD_AREAS_AREA_FILES_H_

// The message base and its memo file.
inline constexpr char kBaseTable[] = "MESSAGES";
inline constexpr char kBaseDbf[] = "MESSAGES.DBF";
inline constexpr char kBaseDbt[] = "MESSAGES.DBT";
// Its presence keeps the SEEN-BY lines of the area's messages.
inline constexpr char kSeenByMarker[] = "SEENBY";
// The user last-read file and the area last-read file.
inline constexpr char kUserLastRead[] = "lastread.qdx";
inline constexpr char kAreaLastRead[] = "lastread";

// A new base, made from the template under these names and then moved into
// place (areas/new_base.h).
inline constexpr char kNewBaseTable[] = "VZBASE";
inline constexpr char kNewBaseDbf[] = "VZBASE.DBF";
inline constexpr char kNewBaseDbt[] = "VZBASE.DBT";

// A repaired base, written under these names and then moved into place
// (areas/repair_commit.h).
inline constexpr char kRepairTable[] = "VZFIX";
inline constexpr char kRepairDbf[] = "VZFIX.DBF";
inline constexpr char kRepairDbt[] = "VZFIX.DBT";

// The trim's compacted copy and its new last-read files.
inline constexpr char kCopyTable[] = "VZTRIM";
inline constexpr char kCopyDbf[] = "VZTRIM.DBF";
inline constexpr char kCopyDbt[] = "VZTRIM.DBT";
inline constexpr char kNewUserLastRead[] = "VZTRIM.QDX";
inline constexpr char kNewAreaLastRead[] = "VZTRIM.LRD";

// The names an earlier layout's trim made, which other programs make too:
// a record of that layout still names them, and is settled as it says;
// without one they are another program's files, never renamed, erased,
// made or trusted.
inline constexpr char kEarlierCopyDbf[] = "TEMP.DBF";
inline constexpr char kEarlierCopyDbt[] = "TEMP.DBT";
inline constexpr char kEarlierUserLastRead[] = "LASTREAD.QDN";
inline constexpr char kEarlierAreaLastRead[] = "LASTREAD.NEW";

#endif  // VADIZOD_AREAS_AREA_FILES_H_
