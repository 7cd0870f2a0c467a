// The kinds of fault the check of a table finds (tables::TableFault::what),
// each with what it means to the passes and to the repair: the one table of
// them that the preview, the check's callers and the repair read.
#ifndef VADIZOD_TABLES_FAULT_KINDS_H_
#define VADIZOD_TABLES_FAULT_KINDS_H_

#include <string_view>

namespace tables {

struct FaultKind {
  const char* word;  // the kind in one word, as the check's findings name it
  // Every open of the table meets it: each pass stops in the area.
  bool ends_every_open;
  // No repair can put it right: without a header that adds up, fields that
  // do, or a memo file that can be opened, no record can be told from the
  // next (a memo file that cannot be opened may hold whole memos).
  bool beyond_repair;
};

inline constexpr FaultKind kFaultKinds[] = {
    {"header", true, true},        {"field", false, true},          {"record-length", false, true},
    {"lock", false, true},         {"count", true, false},          {"unreadable", true, false},
    {"memo-missing", true, false}, {"memo-unreadable", true, true}, {"memo-header", true, false},
    {"next-free", false, false},   {"torn-tail", false, false},     {"end", false, false},
    {"flag", false, false},        {"memo-pointer", false, false},  {"memo-past-end", false, false},
    {"memo-end", false, false},    {"more", false, false},          {"damaged-tail", false, false},
};

// The kind of the word; nullptr for a word that is none.
const FaultKind* FaultKindOf(std::string_view word);
// The kind of a tail that a settling cuts back: alone, a whole base.
inline constexpr std::string_view kTornTailFault = "torn-tail";

}  // namespace tables

#endif  // VADIZOD_TABLES_FAULT_KINDS_H_
