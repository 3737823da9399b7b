// The CHAIN.TXT reader and writer on any file.
#include "fuzz_dropfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return lotmara::fuzz::RunDropFile("CHAIN.TXT", lotmara::kFormatChainTxt, nullptr, data, size);
}
