#include "system/selfcheck.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace lotmara {

namespace {

constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ULL;
constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4FULL;

inline uint64_t Word(const unsigned char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  return w;
}

inline uint64_t Step(uint64_t lane, uint64_t word) {
  return std::rotl((lane ^ word) * kPrime1, 31);
}

// The program headers are read whole; a table longer than this is no
// executable the build makes.
constexpr uint64_t kMaxProgramHeaders = 4096;

bool ReadAt(int fd, void* to, size_t n, uint64_t at) {
  auto* p = static_cast<unsigned char*>(to);
  while (n > 0) {
    ssize_t got = pread(fd, p, n, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    at += static_cast<uint64_t>(got);
    n -= static_cast<size_t>(got);
  }
  return true;
}

// The file's stretches the checksum covers, [begin, end), in order and
// without overlaps; false when the headers are not those of an executable
// this host runs or point outside the file.
template <class Ehdr, class Phdr>
SealSum::Status Stretches(int fd, uint64_t size, std::vector<std::pair<uint64_t, uint64_t>>* out) {
  Ehdr eh{};
  if (size < sizeof eh) return SealSum::kNotExecutable;
  if (!ReadAt(fd, &eh, sizeof eh, 0)) return SealSum::kReadError;
  if (eh.e_phentsize != sizeof(Phdr) || eh.e_phnum == 0 || eh.e_phnum > kMaxProgramHeaders)
    return SealSum::kNotExecutable;
  const uint64_t tableSize = uint64_t{eh.e_phnum} * sizeof(Phdr);
  if (eh.e_phoff > size || tableSize > size - eh.e_phoff) return SealSum::kNotExecutable;
  std::vector<Phdr> table(eh.e_phnum);
  if (!ReadAt(fd, table.data(), tableSize, eh.e_phoff)) return SealSum::kReadError;

  std::vector<std::pair<uint64_t, uint64_t>> spans;
  spans.emplace_back(0, sizeof eh);
  spans.emplace_back(eh.e_phoff, eh.e_phoff + tableSize);
  for (const Phdr& ph : table) {
    if (ph.p_filesz == 0) continue;
    if (ph.p_offset > size || ph.p_filesz > size - ph.p_offset) return SealSum::kNotExecutable;
    spans.emplace_back(ph.p_offset, ph.p_offset + ph.p_filesz);
  }
  std::sort(spans.begin(), spans.end());
  out->clear();
  for (const auto& s : spans) {
    if (!out->empty() && s.first <= out->back().second)
      out->back().second = std::max(out->back().second, s.second);
    else
      out->push_back(s);
  }
  return SealSum::kOk;
}

}  // namespace

void SealHasher::Add(const unsigned char* data, size_t n) {
  uint64_t a = lane_[0], b = lane_[1], c = lane_[2], d = lane_[3];
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    a = Step(a, Word(data + i));
    b = Step(b, Word(data + i + 8));
    c = Step(c, Word(data + i + 16));
    d = Step(d, Word(data + i + 24));
  }
  uint64_t* lanes[4] = {&a, &b, &c, &d};
  for (int k = 0; i < n; ++k, i += 8) {
    unsigned char last[8] = {};
    std::memcpy(last, data + i, std::min<size_t>(8, n - i));
    *lanes[k] = Step(*lanes[k], Word(last));
  }
  lane_[0] = a;
  lane_[1] = b;
  lane_[2] = c;
  lane_[3] = d;
  bytes_ += n;
}

uint64_t SealHasher::Finish() const {
  uint64_t h = Step(bytes_ * kPrime2, stretches_);
  for (uint64_t lane : lane_) h = Step(h, lane);
  h ^= h >> 33;
  h *= kPrime2;
  h ^= h >> 29;
  return h;
}

SealSum ComputeSeal(int fd, uint64_t size) {
  unsigned char ident[EI_NIDENT];
  if (size < EI_NIDENT) return {SealSum::kNotExecutable, 0};
  if (!ReadAt(fd, ident, sizeof ident, 0)) return {SealSum::kReadError, 0};
  const unsigned char order = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
  if (std::memcmp(ident, ELFMAG, SELFMAG) != 0 || ident[EI_DATA] != order)
    return {SealSum::kNotExecutable, 0};
  std::vector<std::pair<uint64_t, uint64_t>> stretches;
  SealSum::Status status = SealSum::kNotExecutable;
  if (ident[EI_CLASS] == ELFCLASS64)
    status = Stretches<Elf64_Ehdr, Elf64_Phdr>(fd, size, &stretches);
  else if (ident[EI_CLASS] == ELFCLASS32)
    status = Stretches<Elf32_Ehdr, Elf32_Phdr>(fd, size, &stretches);
  if (status != SealSum::kOk) return {status, 0};

  // A stretch longer than the buffer is read in pieces of whole blocks.
  SealHasher hasher;
  std::vector<unsigned char> buf(256 * 1024);
  for (const auto& [begin, end] : stretches) {
    uint64_t at = begin;
    while (at < end) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), end - at));
      if (!ReadAt(fd, buf.data(), n, at)) return {SealSum::kReadError, 0};
      hasher.Add(buf.data(), n);
      at += n;
    }
    hasher.EndStretch();
  }
  return {SealSum::kOk, hasher.Finish()};
}

SealState CheckSeal(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SealState::kUnreadable;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    close(fd);
    return SealState::kUnreadable;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  unsigned char trailer[kSealSize];
  if (size < kSealSize) {
    close(fd);
    return SealState::kUnsealed;
  }
  if (!ReadAt(fd, trailer, kSealSize, size - kSealSize)) {
    close(fd);
    return SealState::kUnreadable;
  }
  if (std::memcmp(trailer, kSealMagic, sizeof kSealMagic) != 0) {
    close(fd);
    return SealState::kUnsealed;
  }
  uint64_t want = 0;
  for (int i = 7; i >= 0; --i) want = (want << 8) | trailer[8 + i];
  const SealSum sum = ComputeSeal(fd, size - kSealSize);
  close(fd);
  if (sum.status == SealSum::kReadError) return SealState::kUnreadable;
  return sum.status == SealSum::kOk && sum.value == want ? SealState::kIntact : SealState::kAltered;
}

bool SealExecutable(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& why) {
    *error = path + ": " + why;
    return false;
  };
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    const std::string why = std::strerror(errno);
    close(fd);
    return fail(why);
  }
  uint64_t size = static_cast<uint64_t>(st.st_size);
  unsigned char trailer[kSealSize];
  if (size >= kSealSize && ReadAt(fd, trailer, kSealSize, size - kSealSize) &&
      std::memcmp(trailer, kSealMagic, sizeof kSealMagic) == 0)
    size -= kSealSize;  // sealed before: seal the program again
  const SealSum sum = ComputeSeal(fd, size);
  if (sum.status != SealSum::kOk) {
    close(fd);
    return fail(sum.status == SealSum::kReadError ? "cannot be read" : "is not an ELF executable");
  }
  std::memcpy(trailer, kSealMagic, sizeof kSealMagic);
  for (int i = 0; i < 8; ++i) trailer[8 + i] = static_cast<unsigned char>(sum.value >> (8 * i));
  bool ok = pwrite(fd, trailer, kSealSize, static_cast<off_t>(size)) ==
                static_cast<ssize_t>(kSealSize) &&
            ftruncate(fd, static_cast<off_t>(size + kSealSize)) == 0;
  const std::string why = ok ? "" : std::strerror(errno);
  if (close(fd) != 0 && ok) return fail(std::strerror(errno));
  return ok ? true : fail(why);
}

}  // namespace lotmara
