// The kinds of fault of a table (tables/fault_kinds.h).
#include "tables/fault_kinds.h"

namespace tables {

const FaultKind* FaultKindOf(std::string_view word) {
  for (const FaultKind& kind : kFaultKinds) {
    if (word == kind.word) return &kind;
  }
  return nullptr;
}

}  // namespace tables
