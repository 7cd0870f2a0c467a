// The names of an area's files, each appended to the area's path CKPATH: the
// message base, the SEEN-BY marker, the two last-read files, and the
// temporary files of a new base, of a trim and of a repair (areas/new_base.h,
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

// The trim's compacted copy and its temporary last-read files.
inline constexpr char kCopyTable[] = "TEMP";
inline constexpr char kCopyDbf[] = "TEMP.DBF";
inline constexpr char kCopyDbt[] = "TEMP.DBT";
inline constexpr char kNewUserLastRead[] = "LASTREAD.QDN";
inline constexpr char kNewAreaLastRead[] = "LASTREAD.NEW";

#endif  // VADIZOD_AREAS_AREA_FILES_H_
