// The check (--check): the system's tables and every area's files looked over
// for what would stop, mislead or lose work of a run, without changing a file.
#ifndef VADIZOD_RUN_CHECK_PASS_H_
#define VADIZOD_RUN_CHECK_PASS_H_

// Looks over, in the current directory, the configuration table, the activity
// log, the area table and the node table, then each area of the area table:
// its directory, its message base with its memo file, its last-read files,
// any change interrupted there and any leftover file, and the stored messages
// that would stay unloaded. Every file is opened for reading only (the
// activity log for writing, to know that it can be, and closed again with
// nothing written); each table is held as a shared open holds it and read
// under its header lock. Each finding goes to the standard output at once
// (as JSON lines with json), then the summary. Returns the exit status: 4
// when anything was found, else 0.
int CHECK_SYSTEM(bool json);

#endif  // VADIZOD_RUN_CHECK_PASS_H_
