// The single run context of the program.
#include "library/run_context.h"

namespace {
RunContext g_context;
}  // namespace

RunContext& Context() { return g_context; }

void ResetRunContext() { g_context = RunContext(); }
