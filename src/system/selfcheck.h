// The executable's self-check: the build appends a trailer holding a checksum
// of what the program runs, and the door refuses to run when they no longer
// match. What runs is every byte a program header of the ELF file points at,
// with the ELF header and the program header table themselves: code, data,
// relocations and the dynamic section. Debug information, the symbol table and
// the section headers are not loaded, so they are left out; in a build with
// debug information they are most of the file.
//
// The door starts the check on threads of its own as soon as it starts, so
// the hashing runs while the door reads its files and waits for the caller's
// terminal, and takes the verdict before any of the auction runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lotmara {

inline constexpr char kSealMagic[8] = {'L', 'O', 'T', 'M', 'S', 'E', 'A', 'L'};
inline constexpr size_t kSealSize = 16;  // magic, then the 64-bit checksum little-endian

// A 64-bit checksum over 8-byte little-endian words, spread over four lanes
// so the multiplications overlap. Each step is a bijection of the lane and of
// the word, so a change confined to one word always changes the result. The
// loaded bytes are hashed in pieces of 256 KiB, each with a hasher of its
// own, and the checksum combines every piece's place, length and hash.
class SealHasher {
 public:
  // Adds the next piece of the current stretch of the file. Every piece but
  // a stretch's last is a whole number of 32-byte blocks; in the last a short
  // final word is padded with zeros.
  void Add(const unsigned char* data, size_t n);
  // Ends the stretch; the lengths of all bytes and the number of stretches
  // are part of the result, so the padding is never ambiguous.
  void EndStretch() { ++stretches_; }
  uint64_t Finish() const;

 private:
  uint64_t lane_[4] = {0x243F6A8885A308D3ULL, 0x13198A2E03707344ULL, 0xA4093822299F31D0ULL,
                       0x082EFA98EC4E6C89ULL};
  uint64_t bytes_ = 0;
  uint64_t stretches_ = 0;
};

// The checksum of the executable open on fd, counting only its first size
// bytes (the trailer excluded).
struct SealSum {
  enum Status { kOk, kNotExecutable, kReadError } status = kReadError;
  uint64_t value = 0;
};
SealSum ComputeSeal(int fd, uint64_t size);

enum class SealState { kIntact, kAltered, kUnsealed, kUnreadable };
// The running executable's own file, as the kernel names it.
inline constexpr char kOwnExecutable[] = "/proc/self/exe";

// Checks the executable at path (normally kOwnExecutable), here and now.
SealState CheckSeal(const std::string& path);

// Starts checking the executable at path on threads that take no signals:
// one, or one for each MiB hashed, up to four. The check is part of the
// process state: its thread is joined when the state ends (stopped first if
// the verdict was never taken) or when the next check starts.
void StartSelfCheck(const std::string& path);
// The verdict of the check started last. The caller hashes what no thread
// has taken yet and waits only for the pieces being hashed elsewhere; with
// no check started in this process, the check is made here and now.
SealState SelfCheckVerdict(const std::string& path);

// Writes the trailer onto the executable at path, replacing one it already
// carries; false with the reason in *error when it cannot.
bool SealExecutable(const std::string& path, std::string* error);

}  // namespace lotmara
