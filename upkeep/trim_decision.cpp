// The R pass's decisions for one area: worked out from the facts of its files
// (DecideTrim), and those facts gathered from the area as it stands
// (DecideAreaTrim).
#include "upkeep/trim_decision.h"

#include <algorithm>
#include <utility>

#include "areas/area_files.h"
#include "library/run_context.h"
#include "platform/files.h"
#include "tables/table_engine.h"
#include "upkeep/area_last_read.h"

namespace {

constexpr int64_t kPackMargin = 4096;  // free bytes beyond the base's size

int64_t SizeOrZero(const std::string& dos_name) {
  int64_t size = platform::SizeOfFile(dos_name);
  return size < 0 ? 0 : size;
}

}  // namespace

TrimDecision DecideTrim(TrimFacts facts) {
  TrimDecision d;
  d.MSG_CNT = facts.msg_cnt;
  d.count_kill = static_cast<int64_t>(static_cast<double>(facts.msg_cnt) - facts.max);
  d.age =
      AgePurgeOf(facts.maxdays, facts.start, facts.has_update_date ? &facts.update_date : nullptr,
                 static_cast<long>(facts.msg_cnt), facts.header_of);

  const bool by_count = static_cast<double>(facts.msg_cnt) > facts.max + 1;
  const bool by_age = d.age.Kill() >= 2;
  d.trim = by_count || by_age;
  d.KILLNO = d.count_kill;
  if (by_age && (!by_count || d.age.Kill() > d.count_kill)) {
    d.KILLNO = d.age.Kill();
    d.why = KillReason::kAge;
  } else if (by_count) {
    d.why = KillReason::kCount;
  }

  d.kept = d.MSG_CNT;
  if (d.trim) {
    // The copy leaves out records 2 to KILLNO and every record marked deleted.
    // In 64 bits: a kill number may lie far past the last record, and a
    // long is 32 bits wide on Windows.
    const int64_t count = static_cast<int64_t>(d.MSG_CNT);
    const auto marked = [&facts](int64_t first, int64_t last) -> int64_t {
      if (first > last) return 0;
      if (facts.marked_in)
        return facts.marked_in(static_cast<long>(first), static_cast<long>(last));
      int64_t n_marked = 0;
      for (int64_t n = first; n <= last; ++n) {
        n_marked += facts.marked && facts.marked(static_cast<long>(n)) ? 1 : 0;
      }
      return n_marked;
    };
    // Records 2 to KILLNO go: the rest from KILLNO + 1 (2 at least, one past
    // the last record at most) is kept, with record 1.
    const int64_t after_kill =
        std::clamp<int64_t>(static_cast<int64_t>(d.KILLNO) + 1, 2, count + 1);
    const int64_t first_kept = std::min<int64_t>(count, 1);
    d.kept =
        first_kept - marked(1, first_kept) + (count - after_kill + 1) - marked(after_kill, count);
  }

  d.base_size = facts.base_size;
  d.free_space = facts.free_space;
  d.last_read_readable = facts.last_read_readable;
  d.can_pack = facts.free_space >= 0 && facts.base_size + kPackMargin < facts.free_space &&
               facts.last_read_readable;

  // The walk keeps the text: it is held once.
  d.users = WalkUserLastRead(std::move(facts.user_text), static_cast<long>(d.KILLNO), d.trim);
  d.user_rewritten = d.trim && !d.users.empty();
  if (facts.area_file) {
    d.area_file = true;
    d.area_old = AreaPointerOf(facts.area_text);
    d.area_new = d.area_old;
    if (d.trim) {
      d.area_new = MovedAreaPointer(d.area_old, static_cast<long>(d.KILLNO));
      d.area_bytes = NewAreaLastRead(facts.area_text, static_cast<long>(d.MSG_CNT),
                                     static_cast<long>(d.KILLNO));
    }
  }
  return d;
}

void ReadAreaFileFacts(const std::string& ckpath, TrimFacts* facts) {
  // The last-read files as they stand before the trim. A file that is there
  // but cannot be read leaves its pointers unknown: the trim must not go on,
  // or they would stay on the old numbers.
  const std::string user_file = ckpath + kUserLastRead;
  if (platform::FileExists(user_file) && !platform::ReadWholeFile(user_file, &facts->user_text)) {
    facts->last_read_readable = false;
  }
  const std::string area_file = ckpath + kAreaLastRead;
  if (platform::FileExists(area_file)) {
    facts->area_file = true;
    if (!platform::ReadWholeFile(area_file, &facts->area_text)) facts->last_read_readable = false;
  }
  facts->base_size = SizeOrZero(ckpath + kBaseDbf) + SizeOrZero(ckpath + kBaseDbt);
  facts->free_space = platform::Fs().FreeSpace(platform::HostPath(ckpath));
}

int64_t PackMargin() { return kPackMargin; }

TrimDecision DecideAreaTrim(const platform::LocalTime& start) {
  const RunContext& run = Context();
  TrimFacts facts;
  facts.msg_cnt = tables::RecCount();
  facts.max = run.MAX;
  facts.maxdays = run.MAXDAYS;
  facts.start = ClockDate(start);
  // The date the base had before this run wrote to it (a torn tail's cut,
  // an L pass's appends date it today): a clock set back stays told.
  int year_byte = 0, month = 0, day = 0;
  const auto found = run.BASE_DATES.find(run.CKPATH + kBaseTable);
  bool has_date = true;
  if (found != run.BASE_DATES.end()) {
    year_byte = found->second[0];
    month = found->second[1];
    day = found->second[2];
  } else {
    has_date = tables::LastUpdate(&year_byte, &month, &day);
  }
  facts.has_update_date = has_date && TableUpdateDate(year_byte, month, day, &facts.update_date);
  const bool has_header = tables::HasField("HEADER");
  facts.header_of = [has_header](long n) {
    tables::GoTo(n);
    return has_header ? tables::FieldText("HEADER") : std::string();
  };
  facts.marked_in = [](long first, long last) { return tables::MarkedCount(first, last); };

  ReadAreaFileFacts(run.CKPATH, &facts);

  TrimDecision d = DecideTrim(std::move(facts));
  tables::GoTo(1);
  return d;
}
