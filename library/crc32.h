// CRC-32 as zlib, PKZIP and PNG compute it (the reflected polynomial
// EDB88320h, all bits set before and inverted after), so that the checksums
// the program writes can be checked by any tool that knows that CRC.
#ifndef VADIZOD_LIBRARY_CRC32_H_
#define VADIZOD_LIBRARY_CRC32_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

// The CRC-32 of n bytes at data continued from crc, the CRC-32 of the bytes
// before them (0 for none): Crc32(b, Crc32(a)) is the CRC-32 of a then b.
uint32_t Crc32(const void* data, size_t n, uint32_t crc = 0);
inline uint32_t Crc32(std::string_view bytes, uint32_t crc = 0) {
  return Crc32(bytes.data(), bytes.size(), crc);
}

// The same CRC-32 by the table code alone, whatever the processor has: what
// Crc32 is checked and measured against.
uint32_t Crc32ByTable(const void* data, size_t n, uint32_t crc = 0);

#endif  // VADIZOD_LIBRARY_CRC32_H_
