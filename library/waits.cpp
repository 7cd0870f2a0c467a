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

}  // namespace

void WaitToOpen(const std::string& name, bool exclusive, int slot, const WaitLine& wait_line) {
  WaitRhythm rhythm(1, -1);
  for (;;) {
    tables::SelectSlot(slot);
    tables::OpenTable(name, exclusive);
    if (!tables::OpenFailed()) return;
    if (rhythm.PauseOrMinuteMark()) {
      platform::ScreenLine("Hold on a sec!");
      wait_line(NumberText(rhythm.minutes()) + "# Min to OPEN " + name);
    }
  }
}

void WaitToLock(const WaitLine& wait_line) {
  WaitRhythm rhythm(kPausesPerMinute, 0);
  for (;;) {
    if (tables::LockRecord()) return;
    if (rhythm.PauseOrMinuteMark()) {
      wait_line(NumberText(rhythm.minutes()) + "# Min to lock A RECORD");
    }
  }
}
