// The SFDOORS.DAT reader and writer on any file.
#include "fuzz_dropfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return lotmara::fuzz::RunDropFile("SFDOORS.DAT", lotmara::kFormatSfdoors, nullptr, data, size);
}
