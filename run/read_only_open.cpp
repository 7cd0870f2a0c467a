// The waiting read-only open of the check and the preview, in the rhythm of
// every wait (library/waits.h).
#include "run/read_only_open.h"

#include <cstdio>

#include "library/waits.h"
#include "platform/files.h"

tables::CheckOpen OpenForReading(tables::TableCheck* table, const std::string& dos_name,
                                 int* error) {
  const std::string host = platform::HostPath(dos_name);
  tables::CheckOpen result = tables::CheckOpen::kRefused;
  WaitWhileRefused(
      FirstMinuteMark::kAfterAMinute,
      [&] {
        *error = 0;
        result = table->Open(host, error);
        return result != tables::CheckOpen::kRefused;
      },
      [&](long minutes) {
        std::fprintf(stderr, "vadizod: %ld# Min to OPEN %s, held by another program\n", minutes,
                     dos_name.c_str());
      });
  return result;
}
