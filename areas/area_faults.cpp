// The boundary of one area's work: the faults it stops at, and what it leaves
// behind when it does.
#include "areas/area_faults.h"

#include <string>
#include <string_view>

#include "library/activity_log.h"
#include "library/night_facts.h"
#include "library/run_context.h"
#include "library/system_tables.h"
#include "platform/ascii_case.h"
#include "platform/error_codes.h"
#include "platform/files.h"
#include "tables/table_engine.h"

namespace {

long g_faults = 0;

// The failures a damaged or unreachable area gives; a failed write (a failed
// flush among them) and the program's own findings end the run.
bool AreaKindOfFailure(const platform::ErrorReport& report) {
  if (report.subsystem == platform::kDbfSubsystem) {
    switch (report.code) {
      case platform::kDbfOpenError:
      case platform::kDbfCreateError:
        // A full disk, or a host out of file handles, fails every area alike.
        return report.dos_error != platform::kDosDiskFull &&
               report.dos_error != platform::kDosTooManyOpenFiles;
      case platform::kDbfReadError:
      case platform::kDbfCorruption:
      case platform::kDbfDataWidth:
        return true;
      case platform::kDbfWriteError:
        return report.lock_failed;  // asked for before anything is written
      default:
        return false;
    }
  }
  // A base whose fields cannot hold a stored message; a stored message
  // loaded that could not be erased.
  return report.subsystem == platform::kBaseSubsystem &&
         (report.code == platform::kBaseDataTypeError ||
          report.code == platform::kBaseDataWidthError || report.code == platform::kBaseEraseError);
}

// The system's own tables and files, of the current directory.
bool SystemFile(std::string_view file) {
  for (const std::string& name :
       {std::string(kConfigTable) + ".dbf", std::string(kAreaTable) + ".dbf",
        std::string(kNodeTable) + ".dbf", std::string("nummsgs.MEM")}) {
    if (platform::SameIgnoringAsciiCase(file, name)) return true;
  }
  return false;
}

// The file lies in the area's directory: its name begins with CKPATH (for
// an area of the current directory, a name without a directory that is not
// one of the system's tables).
bool AreaFile(const std::string& file) {
  const std::string& ckpath = Context().CKPATH;
  if (ckpath.empty()) {
    return !file.empty() && file.find_first_of(":\\/") == std::string::npos && !SystemFile(file);
  }
  return file.size() > ckpath.size() &&
         platform::SameIgnoringAsciiCase(std::string_view(file).substr(0, ckpath.size()), ckpath);
}

void LogFault(const std::string& text) {
  const std::string head = "* Area " + Context().CKPATH;
  size_t start = 0;
  bool first = true;
  while (start <= text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (!line.empty()) {
      LOGIT(kLogLevel, first ? head + " stopped for this pass: " + line : head + "   " + line);
      first = false;
    }
    start = end + 2;
  }
}

// What a fault may leave in the slots of the area's work: its base (slot 1)
// and a trim's copy (slot 3), and their open settings.
void CloseAreaTables() {
  for (int slot : {kCopySlot, kBaseSlot}) {
    tables::SelectSlot(slot);
    tables::SetSettleTornTail(false);
    tables::SetOpenTableFileOnly(false);
    tables::CloseTable();
  }
  tables::SetHideDeleted(false);
  platform::ForgetHeldListing();
}

}  // namespace

bool IsConfinedToArea(const platform::ErrorReport& report) {
  return AreaKindOfFailure(report) && AreaFile(report.file);
}

bool WorkConfinedToArea(const std::function<void()>& work) {
  try {
    platform::ConfinedFaults scope(IsConfinedToArea);
    work();
    return true;
  } catch (const platform::ConfinedFault& fault) {
    ++g_faults;
    CloseAreaTables();
    LogFault(fault.text);
    if (Night().stopped) {
      const std::string& text = fault.text;
      const size_t start = text.rfind("\r\n", 0) == 0 ? 2 : 0;
      const size_t end = text.find("\r\n", start);
      Night().stopped(text.substr(start, end == std::string::npos ? end : end - start));
    }
    return false;
  }
}

long AreaFaultsMet() { return g_faults; }
