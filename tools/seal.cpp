// Appends the self-check trailer to the built door executable (a build step).
// A file that already carries a trailer is sealed again from its unsealed bytes.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "../src/system/selfcheck.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: lotmara-seal EXECUTABLE\n");
    return 2;
  }
  std::vector<unsigned char> bytes;
  {
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
      std::perror(argv[1]);
      return 1;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  using namespace lotmara;
  if (bytes.size() >= kSealSize &&
      std::memcmp(&bytes[bytes.size() - kSealSize], kSealMagic, sizeof kSealMagic) == 0)
    bytes.resize(bytes.size() - kSealSize);
  uint64_t h = SealHash(bytes.data(), bytes.size());
  bytes.insert(bytes.end(), kSealMagic, kSealMagic + sizeof kSealMagic);
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<unsigned char>(h >> (8 * i)));
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return out ? 0 : 1;
}
