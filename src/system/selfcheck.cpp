#include "system/selfcheck.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace lotmara {

SealState CheckSeal(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SealState::kUnreadable;
  off_t size = lseek(fd, 0, SEEK_END);
  if (size < static_cast<off_t>(kSealSize)) {
    close(fd);
    return SealState::kUnsealed;
  }
  unsigned char trailer[kSealSize];
  if (pread(fd, trailer, kSealSize, size - kSealSize) != static_cast<ssize_t>(kSealSize)) {
    close(fd);
    return SealState::kUnreadable;
  }
  if (std::memcmp(trailer, kSealMagic, sizeof kSealMagic) != 0) {
    close(fd);
    return SealState::kUnsealed;
  }
  uint64_t want = 0;
  for (int i = 7; i >= 0; --i) want = (want << 8) | trailer[8 + i];
  uint64_t h = 0xcbf29ce484222325ULL;
  std::vector<unsigned char> buf(1 << 16);
  off_t left = size - kSealSize, pos = 0;
  while (left > 0) {
    size_t n = left < static_cast<off_t>(buf.size()) ? static_cast<size_t>(left) : buf.size();
    ssize_t got = pread(fd, buf.data(), n, pos);
    if (got <= 0) {
      close(fd);
      return SealState::kUnreadable;
    }
    h = SealHash(buf.data(), static_cast<size_t>(got), h);
    pos += got;
    left -= got;
  }
  close(fd);
  return h == want ? SealState::kIntact : SealState::kAltered;
}

}  // namespace lotmara
