// The area walk every pass makes over the area table MSGDEF (slot 2): GETPATH
// takes up the area under the cursor THISAREA, GET_NEXT_A moves it on.
#ifndef VADIZOD_AREAS_AREA_CURSOR_H_
#define VADIZOD_AREAS_AREA_CURSOR_H_

#include <functional>

// Closes slot 1's table, locks the area's record, loads CKPATH, CKDESC, MAX
// and SEENBY, settles the area's commit records (areas/area_recovery.h),
// creates a missing message base from the template (areas/new_base.h);
// leaves slot 1 selected. False when the area is left alone for the pass
// (one log line says why): a record could not be settled, or MESSAGES.DBF or
// MESSAGES.DBT is missing and a file no record names could hold the base.
bool GETPATH();
// MAXMSGS as the area's maximum MAX, as GETPATH takes it.
double MaximumOf(double maxmsgs);
// MAXDAYS, the age past which the R pass purges an area's oldest messages,
// from the field's type (' ' for none) and number: a numeric field the sysop
// may add to the area table anywhere, of any width. Without it (or as a
// field of another type, or a number that is none) it is 0, no purging by
// age.
double AgeLimitOf(char type, double days);
// THISAREA + 1; false when that is past the last record. Slot 1 selected.
bool GET_NEXT_A();
// The walk every pass makes: THISAREA from 1, GETPATH and then work for each
// area that GETPATH does not leave alone, until GET_NEXT_A finds the end of
// the area table, and left_alone (when given) for each one it leaves alone.
// An area table without records gives no area. The run may stop between two
// areas. A fault confined to one area ends only that area's work
// (areas/area_faults.h).
void WALK_AREAS(const std::function<void()>& work,
                const std::function<void()>& left_alone = nullptr);
// The template message base's table erased, its memo file kept, unless an
// area of the last walk keeps its own base in the current directory: that
// base is the template's file. The L pass lets it go at its end, and a walk
// that made it for a base a fault kept it from making.
void LetGoOfTemplate();

#endif  // VADIZOD_AREAS_AREA_CURSOR_H_
