// The DOOR32.SYS reader and writer on any file.
#include "fuzz_dropfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return lotmara::fuzz::RunDropFile("DOOR32.SYS", lotmara::kFormatDoor32, nullptr, data, size);
}
