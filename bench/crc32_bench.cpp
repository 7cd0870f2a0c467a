// The CRC-32's speed: Crc32 (folding by carry-less multiplication where the
// processor has it) beside the table code alone, in MB/s on buffers of
// several sizes, each the median of five runs of about 0.1 s, the two in
// turns. Usage: bench_crc32_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "library/crc32.h"

namespace {

using Function = uint32_t (*)(const void*, size_t, uint32_t);

// MB/s of f over the buffer, taken again and again for about 0.1 s.
double Rate(Function f, const std::string& buffer, uint32_t* sink) {
  const size_t per_round = std::max<size_t>(1, (size_t{64} << 20) / buffer.size());
  size_t rounds = 0;
  uint32_t crc = 0;
  const auto start = std::chrono::steady_clock::now();
  double seconds = 0;
  do {
    for (size_t i = 0; i < per_round; ++i) crc = f(buffer.data(), buffer.size(), crc);
    rounds += per_round;
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  } while (seconds < 0.1);
  *sink ^= crc;
  return static_cast<double>(rounds) * static_cast<double>(buffer.size()) / seconds / 1e6;
}

// The median of each of a list of numbers of runs.
double Median(std::vector<double> rates) {
  std::sort(rates.begin(), rates.end());
  return rates[rates.size() / 2];
}

uint32_t Default(const void* data, size_t n, uint32_t crc) { return Crc32(data, n, crc); }
uint32_t Table(const void* data, size_t n, uint32_t crc) { return Crc32ByTable(data, n, crc); }

}  // namespace

int main() {
  std::mt19937 random(1);
  uint32_t sink = 0;
  for (size_t size : {size_t{64}, size_t{256}, size_t{1} << 10, size_t{8} << 10, size_t{1} << 20}) {
    std::string buffer(size, '\0');
    for (char& c : buffer) c = static_cast<char>(random());
    // The two taken in turns, so that a busy moment of the machine falls on
    // both alike.
    std::vector<double> crc32_rates, table_rates;
    for (int i = 0; i < 5; ++i) {
      crc32_rates.push_back(Rate(Default, buffer, &sink));
      table_rates.push_back(Rate(Table, buffer, &sink));
    }
    const double crc32 = Median(crc32_rates), table = Median(table_rates);
    const std::string label = size >= (1 << 20) ? std::to_string(size >> 20) + " MB"
                              : size >= 1024    ? std::to_string(size >> 10) + " KB"
                                                : std::to_string(size) + " B";
    std::printf("crc32 %s: Crc32 %.0f MB/s, table %.0f MB/s, ratio %.2f\n", label.c_str(), crc32,
                table, crc32 / table);
  }
  std::printf("(checksum of the runs: %08X)\n", sink);
  return 0;
}
