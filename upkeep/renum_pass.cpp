// The R pass (placeholder until trimming lands): clears its flag.
#include "upkeep/renum_pass.h"

#include "run/run_context.h"

void RENUM_PASS() { Run().RENUM = false; }
