// Appends 100,000 records with a 2 KB memo to a shared message base through
// the table engine's public procedures, as the L pass does, and prints the
// records per second. Usage: bench_append_bench [directory] [records]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "library/table_layouts.h"
#include "tables/table_engine.h"

namespace {

// An empty message base in dir, made as the system makes its template.
void MakeBase(const std::string& dir) {
  std::filesystem::current_path(dir);
  tables::SelectSlot(1);
  MAKE_DBF(kMessagesLayout);
  tables::CloseTable();
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1
                        ? argv[1]
                        : std::filesystem::temp_directory_path().string() + "/vadizod_append_bench";
  long records = argc > 2 ? std::atol(argv[2]) : 100000;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  MakeBase(dir);

  std::string header(190, 'H');
  std::string body;
  while (body.size() < 2048)
    body += "A line of a stored message's text, as echomail carries it.\r\n";
  body.resize(2048);

  auto start = std::chrono::steady_clock::now();
  tables::SelectSlot(1);
  if (!tables::OpenTable(dir + "/MESSAGES", false)) return 1;
  for (long i = 0; i < records; ++i) {
    tables::AppendBlank();
    tables::ReplaceText("HEADER", header);
    tables::ReplaceText("BODY", body);
    tables::Commit();
  }
  tables::CloseTable();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("engine shared append: %ld records with a 2 KB memo in %.2f s: %.0f records/s\n",
              records, seconds, records / seconds);
  std::filesystem::remove_all(dir);
  return 0;
}
