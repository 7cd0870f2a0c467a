// Commit and settling of an area's trim.
#include "upkeep/trim_commit.h"

void SettleInterruptedTrim(const std::string& ckpath) { (void)ckpath; }
