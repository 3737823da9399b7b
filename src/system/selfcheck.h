// The executable's self-check: the build appends a trailer holding a checksum
// of every byte before it; the door refuses to run when they no longer match.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lotmara {

inline constexpr char kSealMagic[8] = {'L', 'O', 'T', 'M', 'S', 'E', 'A', 'L'};
inline constexpr size_t kSealSize = 16;  // magic, then the 64-bit checksum little-endian

// FNV-1a, 64-bit, continued from state.
inline uint64_t SealHash(const unsigned char* data, size_t n,
                         uint64_t state = 0xcbf29ce484222325ULL) {
  for (size_t i = 0; i < n; ++i) {
    state ^= data[i];
    state *= 0x100000001b3ULL;
  }
  return state;
}

enum class SealState { kIntact, kAltered, kUnsealed, kUnreadable };
// Checks the executable at path (normally /proc/self/exe).
SealState CheckSeal(const std::string& path);

}  // namespace lotmara
