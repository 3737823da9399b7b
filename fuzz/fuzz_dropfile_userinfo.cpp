// The USERINFO.DAT reader and writer on any file, read on top of a sound
// DOOR.SYS beside it.
#include "fuzz_dropfile.h"

namespace {

void DoorSysBeside() {
  lotmara::fuzz::WriteFile("DOOR.SYS", "COM2:\r\n14400\r\n8\r\n4\r\n38400\r\nY\r\n");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return lotmara::fuzz::RunDropFile("USERINFO.DAT", lotmara::kFormatUserinfo, DoorSysBeside,
                                    data, size);
}
