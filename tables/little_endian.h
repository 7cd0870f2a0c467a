// Little-endian numbers in the table files, the one place byte order lives.
#ifndef VADIZOD_TABLES_LITTLE_ENDIAN_H_
#define VADIZOD_TABLES_LITTLE_ENDIAN_H_

#include <cstdint>

namespace tables {

// The unsigned view keeps a byte such as BEh from sign-extending over the higher bits.
inline uint32_t GetLe16(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint32_t>(u[0]) | static_cast<uint32_t>(u[1]) << 8;
}

inline uint32_t GetLe32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  // Each byte is widened before shifting, since a top byte of 80h or more would not fit a signed
  // int.
  return static_cast<uint32_t>(u[0]) | static_cast<uint32_t>(u[1]) << 8 |
         static_cast<uint32_t>(u[2]) << 16 | static_cast<uint32_t>(u[3]) << 24;
}

// Only the low 16 bits are stored, so callers must keep v within 65535.
inline void PutLe16(char* p, uint32_t v) {
  p[0] = static_cast<char>(v & 0xff);
  p[1] = static_cast<char>((v >> 8) & 0xff);
}

inline void PutLe32(char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

}  // namespace tables

#endif  // VADIZOD_TABLES_LITTLE_ENDIAN_H_
