// Writes the self-check trailer onto the built door executable (a build step).
// A file that already carries a trailer is sealed again from its unsealed bytes.
#include <cstdio>
#include <string>

#include "system/selfcheck.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: lotmara-seal EXECUTABLE\n");
    return 2;
  }
  std::string error;
  if (!lotmara::SealExecutable(argv[1], &error)) {
    std::fprintf(stderr, "lotmara-seal: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
