// Holding a shared table's header lock across several writes (HoldHeader):
// no other node appends meanwhile, and the slot's own appends follow one
// another from the count and the memo file's length read once under the
// hold.
#include "tables/table_engine.h"
#include "tables/table_state.h"

namespace tables {

void HoldHeader() {
  Table* t = CurrentTable();
  if (t == nullptr || t->exclusive || t->header_held) return;
  FlushRecord(*t, "APPEND");
  LockHeader(*t, "APPEND");
  t->header_held = true;
  t->memo_blocks_held = -1;  // the memo file's length is asked at the first write
  t->count_held = false;     // and the record count read at the first append
}

void ReleaseHeader() {
  Table* t = CurrentTable();
  if (t == nullptr || !t->header_held) return;
  FlushRecord(*t, "APPEND");
  UnlockHeader(*t);
  t->header_held = false;
  t->memo_blocks_held = -1;
  t->count_held = false;
}

}  // namespace tables
