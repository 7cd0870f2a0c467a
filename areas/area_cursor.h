// The area walk every pass makes over the area table MSGDEF (slot 2): GETPATH
// takes up the area under the cursor THISAREA, GET_NEXT_A moves it on.
#ifndef VADIZOD_AREAS_AREA_CURSOR_H_
#define VADIZOD_AREAS_AREA_CURSOR_H_

#include <functional>

// Closes slot 1's table, locks the area's record, loads CKPATH, CKDESC, MAX and SEENBY, settles an
// interrupted trim, creates a missing message base from the template; leaves
// slot 1 selected. Always true.
bool GETPATH();
// Opens the current area's base CKPATH + "MESSAGES" in slot 1, exclusively or
// shared, through USE_UDF, settling an interrupted trim first: the base is
// never opened while its table and memo file may come from two trims.
void OpenSettledBase(bool exclusive);
// THISAREA + 1; false when that is past the last record. Slot 1 selected.
bool GET_NEXT_A();
// The walk every pass makes: THISAREA from 1, GETPATH and then work for each
// area, until GET_NEXT_A finds the end of the area table. An area table
// without records gives no area. The run may stop between two areas.
void WALK_AREAS(const std::function<void()>& work);

#endif  // VADIZOD_AREAS_AREA_CURSOR_H_
