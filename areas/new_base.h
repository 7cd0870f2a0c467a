// A new message base made from the template, by its commit record
// VZBASE.REC: VZBASE.DBF and VZBASE.DBT written from the template and placed
// as MESSAGES.DBT, then MESSAGES.DBF (areas/change_driver.h drives it).
//
// Follows 1-8, except that a step that fails before its commit point ends the
// run (kEndRun, "Create error" for the base), as a base that could not be made
// always did, and so does a move that fails after it; the record left makes
// the next program taking the area up undo or finish it, so that no later run
// finds MESSAGES.DBF without MESSAGES.DBT. Its settling holds the template.
#ifndef VADIZOD_AREAS_NEW_BASE_H_
#define VADIZOD_AREAS_NEW_BASE_H_

#include <string>

#include "areas/change_driver.h"

// With the template open exclusively in the current slot and no base in the
// area directory ckpath: makes the base as above; the template stays open.
// False with *problem, nothing made, when a file of its names or its record
// stands there.
bool MakeBaseFromTemplate(const std::string& ckpath, std::string* problem);

// The new base as a kind of change: its record, its names, how it is settled.
const ChangeKind& NewBaseKind();

#endif  // VADIZOD_AREAS_NEW_BASE_H_
