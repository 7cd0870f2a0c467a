// The waiting read-only open of the check and the preview.
#include "run/read_only_open.h"

#include <cstdio>

#include "platform/files.h"
#include "platform/locks.h"
#include "platform/program.h"

namespace {

// Retries the open for as long as the table is refused, and hands any other answer straight back
// with its error. A stop request is looked for before each pause, so it ends the wait.
constexpr int kRetryMillis = 1000;  // the one-second rhythm of every wait
constexpr int kRetriesPerMinute = 60;

}  // namespace

tables::CheckOpen OpenForReading(tables::TableCheck* table, const std::string& dos_name,
                                 int* error) {
  const std::string host = platform::HostPath(dos_name);
  for (long retries = 1;; ++retries) {
    *error = 0;
    const tables::CheckOpen result = table->Open(host, error);
    if (result != tables::CheckOpen::kRefused) return result;
    // The 60th refusal reports minute 1, the 120th minute 2.
    if (retries % kRetriesPerMinute == 0) {
      std::fprintf(stderr, "vadizod: %ld# Min to OPEN %s, held by another program\n",
                   retries / kRetriesPerMinute, dos_name.c_str());
    }
    platform::StopIfRequested();
    platform::PauseMillis(kRetryMillis);
  }
}
