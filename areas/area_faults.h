// One area's fault stops that area only. An error confined to the area being
// worked on (its directory missing or on a drive letter that maps nowhere, a
// base that cannot be made, opened or read, a lock refused for another reason
// than another program holding it, a damaged base) ends that area's work for
// the pass: the error report goes to the screen and, with the area named, to
// the activity log, and the pass goes on with the next area. Errors of the
// system's own tables, a failed write or flush, a full disk and memory low
// still end the run with the report.
#ifndef VADIZOD_AREAS_AREA_FAULTS_H_
#define VADIZOD_AREAS_AREA_FAULTS_H_

#include <functional>

#include "platform/error_report.h"

// True when the report concerns only the area CKPATH: an open, create or read
// of one of its files failed, or one of them is damaged, and the failure is
// no full disk and no shortage of the host's.
bool IsConfinedToArea(const platform::ErrorReport& report);
// Runs the area's work. A fault confined to the area (above) ends the work
// there: its report's lines are logged with the area named, the area's
// tables are closed (their locks go with them), and the answer is false.
bool WorkConfinedToArea(const std::function<void()>& work);
// The areas whose work a fault ended in this run: the run then ends with the
// error report's status.
long AreaFaultsMet();

#endif  // VADIZOD_AREAS_AREA_FAULTS_H_
