// CRC-32 two ways with one result: by table, sixteen bytes a step (the
// "slicing" of the table into sixteen), and on an x86-64 processor that has
// carry-less multiplication (PCLMULQDQ), by folding 64 bytes a step. The
// trim's file identities read megabytes through it, and the L pass every
// record and memo it appends.
#include "library/crc32.h"

#include <array>

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;

using Tables = std::array<std::array<uint32_t, 256>, 16>;

constexpr Tables MakeTables() {
  Tables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
    t[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; ++i) {
    for (size_t k = 1; k < 16; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  }
  return t;
}

constexpr Tables kTables = MakeTables();

// The table code on the CRC register itself (all bits set at the start, not
// yet inverted): n bytes at p taken into c.
uint32_t TableRegister(const unsigned char* p, size_t n, uint32_t c) {
  while (n >= 16) {
    const uint32_t low =
        c ^ (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
    c = kTables[15][low & 0xFF] ^ kTables[14][(low >> 8) & 0xFF] ^ kTables[13][(low >> 16) & 0xFF] ^
        kTables[12][low >> 24] ^ kTables[11][p[4]] ^ kTables[10][p[5]] ^ kTables[9][p[6]] ^
        kTables[8][p[7]] ^ kTables[7][p[8]] ^ kTables[6][p[9]] ^ kTables[5][p[10]] ^
        kTables[4][p[11]] ^ kTables[3][p[12]] ^ kTables[2][p[13]] ^ kTables[1][p[14]] ^
        kTables[0][p[15]];
    p += 16;
    n -= 16;
  }
  while (n-- > 0) c = (c >> 8) ^ kTables[0][(c ^ *p++) & 0xFF];
  return c;
}

// The constants of the folding, derived here from the polynomial. In the
// reflected order of this CRC, bit 0 of a byte is its highest term, so 16
// bytes loaded little-endian hold a polynomial of degree 127 with its x^127
// term in bit 0; a 32-bit CRC register holds its x^0 term in bit 31.
// PCLMULQDQ of two such 64-bit halves gives their product times x, in the
// same order.

// x^k mod P as the CRC register holds it, times x^31 (one bit up): the form in
// which one carry-less product with a 64-bit half multiplies that half by
// x^(k + 32) modulo P, and lands in bits 1..95 of the 128-bit result.
constexpr uint64_t PowerModP(int k) {
  uint32_t r = 0x80000000u;  // x^0
  for (int i = 0; i < k; ++i) r = (r & 1) ? (r >> 1) ^ kPolynomial : r >> 1;
  return uint64_t{r} << 1;
}

// The 33 bits of v (bit 32 the top) in the other order.
constexpr uint64_t Reflect33(uint64_t v) {
  uint64_t r = 0;
  for (int i = 0; i < 33; ++i) r |= ((v >> i) & 1) << (32 - i);
  return r;
}

// P with its x^32 term, in the usual order (the x^0 term in bit 0).
constexpr uint64_t kFullPolynomial = Reflect33((uint64_t{kPolynomial} << 1) | 1);

// The quotient of x^64 by P (33 bits, usual order), for the Barrett
// reduction: long division of a 1 followed by 64 zero bits.
constexpr uint64_t QuotientX64() {
  uint64_t rem = 0, q = 0;
  for (int bit = 64; bit >= 0; --bit) {
    rem = (rem << 1) | (bit == 64 ? 1 : 0);
    q <<= 1;
    if (rem & (uint64_t{1} << 32)) {
      q |= 1;
      rem ^= kFullPolynomial;
    }
  }
  return q;
}

// A block of 128 bits moved D bits on: its upper-term half (the low 64 bits)
// by x^(D+32), its lower-term half by x^(D-32). Four blocks fold across 512
// bits, one block across 128.
constexpr uint64_t kFold512High = PowerModP(512 + 32);
constexpr uint64_t kFold512Low = PowerModP(512 - 32);
constexpr uint64_t kFold128High = PowerModP(128 + 32);
constexpr uint64_t kFold128Low = PowerModP(128 - 32);
// The last block's CRC: its 128 bits times x^32 to 96 bits (kFold128Low
// again, x^96), then to 64 bits (x^64), then Barrett's reduction by the
// quotient and P, both reflected as 33-bit numbers.
constexpr uint64_t kFoldTo64 = PowerModP(64);
constexpr uint64_t kBarrettQuotient = Reflect33(QuotientX64());
constexpr uint64_t kBarrettPolynomial = Reflect33(kFullPolynomial);

// The same values as published with the method.
static_assert(kFold512High == 0x154442BD4 && kFold512Low == 0x1C6E41596);
static_assert(kFold128High == 0x1751997D0 && kFold128Low == 0x0CCAA009E);
static_assert(kFoldTo64 == 0x163CD6124);
static_assert(kBarrettQuotient == 0x1F7011641 && kBarrettPolynomial == 0x1DB710641);

// Below this many bytes the table is as quick as setting up the folding.
constexpr size_t kFoldAtLeast = 64;

}  // namespace

// The folding is for x86-64 alone, and only on a processor that has the
// instructions (asked once); it is compiled for them in its own functions, so
// that the program runs on every x86-64. Elsewhere the table does it all.
#if defined(__x86_64__)
#include <immintrin.h>

namespace {

// The 128-bit block x moved on by the distance of k (both halves of k: one of
// the pairs above), added to the block next.
__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(
      _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i Load(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The CRC register c after n bytes at p, n a multiple of 16 and at least 64:
// the register is added into the first four bytes, four blocks at a time are
// folded across the next four, then the four into one, the rest one block at
// a time, and the last block reduced to the 32 bits of the register.
__attribute__((target("pclmul,sse4.1"))) uint32_t FoldRegister(const unsigned char* p, size_t n,
                                                               uint32_t c) {
  const __m128i k512 = _mm_set_epi64x(kFold512Low, kFold512High);
  const __m128i k128 = _mm_set_epi64x(kFold128Low, kFold128High);
  __m128i x0 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(c)));
  __m128i x1 = Load(p + 16), x2 = Load(p + 32), x3 = Load(p + 48);
  p += 64;
  n -= 64;
  for (; n >= 64; p += 64, n -= 64) {
    x0 = Fold(x0, k512, Load(p));
    x1 = Fold(x1, k512, Load(p + 16));
    x2 = Fold(x2, k512, Load(p + 32));
    x3 = Fold(x3, k512, Load(p + 48));
  }
  __m128i x = Fold(Fold(Fold(x0, k128, x1), k128, x2), k128, x3);
  for (; n >= 16; p += 16, n -= 16) x = Fold(x, k128, Load(p));

  // 128 bits times x^32 to 96 (in bits 0..95), to 64 (bits 0..63): the upper
  // terms each time multiplied into the lower.
  const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
  x = _mm_xor_si128(_mm_clmulepi64_si128(x, k128, 0x10), _mm_srli_si128(x, 8));
  x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, low32), _mm_set_epi64x(0, kFoldTo64), 0),
                    _mm_srli_si128(x, 4));
  // Barrett: the quotient of those 64 bits by P from their upper 32 bits and
  // the quotient of x^64 by P; the remainder is the lower 32 bits less the
  // quotient times P, and it lands in bits 32..63.
  const __m128i barrett = _mm_set_epi64x(kBarrettPolynomial, kBarrettQuotient);
  const __m128i q =
      _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x, low32), barrett, 0x00), low32);
  x = _mm_xor_si128(x, _mm_clmulepi64_si128(q, barrett, 0x10));
  return static_cast<uint32_t>(_mm_extract_epi32(x, 1));
}

bool CanFold() {
  static const bool can = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  }();
  return can;
}

}  // namespace
#else
namespace {

bool CanFold() { return false; }
uint32_t FoldRegister(const unsigned char*, size_t, uint32_t c) { return c; }

}  // namespace
#endif

uint32_t Crc32(const void* data, size_t n, uint32_t crc) {
  const auto* p = static_cast<const unsigned char*>(data);
  uint32_t c = ~crc;
  if (n >= kFoldAtLeast && CanFold()) {
    const size_t blocks = n & ~size_t{15};
    c = FoldRegister(p, blocks, c);
    p += blocks;
    n -= blocks;
  }
  return ~TableRegister(p, n, c);
}

uint32_t Crc32ByTable(const void* data, size_t n, uint32_t crc) {
  return ~TableRegister(static_cast<const unsigned char*>(data), n, ~crc);
}
