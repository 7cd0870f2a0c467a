// The one-second rhythm of every wait and its minute marks.
#include "library/waits.h"

#include "library/number_text.h"
#include "platform/keyboard.h"
#include "platform/program.h"
#include "platform/screen.h"
#include "tables/table_engine.h"

namespace {

constexpr int kPausesPerMinute = 60;

// The turns of one wait after refused attempts: a one-second pause while the
// countdown runs, else a minute mark, where the countdown starts again and
// the minute count grows.
class WaitRhythm {
 public:
  WaitRhythm(int countdown, long minutes) : countdown_(countdown), minutes_(minutes) {}
  // True at a minute mark (the caller shows and hands on its wait line).
  bool PauseOrMinuteMark() {
    if (countdown_ > 0) {
      platform::WaitKey(1);
      platform::StopIfRequested();
      --countdown_;
      return false;
    }
    countdown_ = kPausesPerMinute;
    ++minutes_;
    return true;
  }
  long minutes() const { return minutes_; }

 private:
  int countdown_;
  long minutes_;
};

// The wait of a table open: open answers true once the table is open; false
// with the open refused is waited on, false without it ends the wait (false).
template <typename Open>
bool OpenWaiting(const std::string& name, int slot, const WaitLine& wait_line, Open open) {
  bool opened = false;
  WaitWhileRefused(
      FirstMinuteMark::kAfterOnePause,
      [&] {
        tables::SelectSlot(slot);
        opened = open();
        return opened || !tables::OpenFailed();
      },
      [&](long minutes) {
        platform::ScreenLine("Hold on a sec!");
        wait_line(NumberText(minutes) + "# Min to OPEN " + name);
      });
  return opened;
}

// The wait of a lock: lock answers true once it is held.
template <typename Lock>
void LockWaiting(const WaitLine& wait_line, Lock lock) {
  WaitWhileRefused(FirstMinuteMark::kAfterAMinute, lock, [&](long minutes) {
    wait_line(NumberText(minutes) + "# Min to lock A RECORD");
  });
}

}  // namespace

void WaitWhileRefused(FirstMinuteMark first, const std::function<bool()>& attempt,
                      const std::function<void(long minutes)>& minute_mark) {
  WaitRhythm rhythm = first == FirstMinuteMark::kAfterOnePause ? WaitRhythm(1, -1)
                                                               : WaitRhythm(kPausesPerMinute, 0);
  while (!attempt()) {
    if (rhythm.PauseOrMinuteMark()) minute_mark(rhythm.minutes());
  }
}

void WaitToOpen(const std::string& name, bool exclusive, int slot, const WaitLine& wait_line) {
  OpenWaiting(name, slot, wait_line, [&] { return tables::OpenTable(name, exclusive); });
}

bool WaitToOpenIfPresent(const std::string& name, bool exclusive, int slot,
                         const WaitLine& wait_line) {
  return OpenWaiting(name, slot, wait_line,
                     [&] { return tables::OpenTableIfPresent(name, exclusive); });
}

void WaitToLock(const WaitLine& wait_line) { LockWaiting(wait_line, tables::LockRecord); }

void WaitToLockLoading(const WaitLine& wait_line) { LockWaiting(wait_line, tables::LockLoading); }

void WaitForHeaderLocks(const WaitLine& wait_line) {
  tables::SetHeaderWaitLine([wait_line](long minutes, const std::string& table) {
    wait_line(NumberText(minutes) + "# Min to lock HEADER " + table);
  });
}
