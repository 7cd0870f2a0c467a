// The system's one wait for a table or a record that another program holds:
// the open or lock is tried again after a one-second pause (a key ends the
// pause early, a stop signal at once and with it the run), without limit,
// and at each minute mark the wait hands its wait line to the caller. Table
// opening (USE_UDF, RLOK) writes that line to the activity log; the activity
// log, which waits for its own node table and record-10 lock, keeps it to
// write before its own line; the check, the preview and the repair, which
// open a table's files themselves, wait in the same rhythm with lines of
// their own. This file writes to neither the log nor the screen's lines
// but "Hold on a sec!": each caller says where its lines go. The table
// engine's wait for another node's header lock, held only for the moment of
// one append, retries in steps of a few milliseconds instead.
#ifndef VADIZOD_LIBRARY_WAITS_H_
#define VADIZOD_LIBRARY_WAITS_H_

#include <functional>
#include <string>

// When a wait's first minute mark comes: an open's after its second attempt,
// the minutes counted from 0 ("0# Min to OPEN MSGDEF" within a second); a
// lock's after a minute, counted from 1.
enum class FirstMinuteMark { kAfterOnePause, kAfterAMinute };

// The rhythm itself, for a wait whose attempts the caller makes: attempt
// answers true once the wait is over, false while another program refuses
// what it asks; a one-second pause between two attempts; minute_mark(n) at
// each minute mark, from there one after every 60 pauses.
void WaitWhileRefused(FirstMinuteMark first, const std::function<bool()>& attempt,
                      const std::function<void(long minutes)>& minute_mark);

// Receives the wait line of a minute mark, such as "         0# Min to OPEN
// MSGDEF".
using WaitLine = std::function<void(const std::string& text)>;

// Selects the slot and opens the table there, shared or exclusive, waiting
// while the open is refused: attempt, a pause, attempt, then the first minute
// mark; from there a minute mark after every 60 pauses. Each minute mark
// shows "Hold on a sec!" and hands "<n># Min to OPEN <name>" (n from 0) to
// wait_line. Returns once the table is open; an open that fails for another
// reason ends the run in the table engine.
void WaitToOpen(const std::string& name, bool exclusive, int slot, const WaitLine& wait_line);
// As WaitToOpen, for a table that another program may rename away while this
// one waits for it (a settling renames the copy it holds): false, with the
// slot empty, as soon as the table file is not there.
bool WaitToOpenIfPresent(const std::string& name, bool exclusive, int slot,
                         const WaitLine& wait_line);

// Locks the current record of the current slot, waiting while it is refused:
// a minute mark after every 60 pauses hands "<n># Min to lock A RECORD" (n
// from 1) to wait_line. Returns once the lock is held.
void WaitToLock(const WaitLine& wait_line);
// As WaitToLock, for the load lock of the current slot's table
// (tables::LockLoading), with the same wait line.
void WaitToLockLoading(const WaitLine& wait_line);

// From now on, each minute mark of the table engine's wait for a header lock
// (tables::SetHeaderWaitLine) hands "<n># Min to lock HEADER <table>" (n from
// 1) to wait_line, as the other waits hand theirs.
void WaitForHeaderLocks(const WaitLine& wait_line);

#endif  // VADIZOD_LIBRARY_WAITS_H_
