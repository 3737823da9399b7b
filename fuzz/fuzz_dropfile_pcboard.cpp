// The PCBOARD.SYS reader and writer on any record, with PCBOARD.DAT and the
// users file as the BBS leaves them.
#include "fuzz_dropfile.h"
#include "pcboard_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return lotmara::fuzz::RunDropFile("PCBOARD.SYS", lotmara::kFormatPcboardSys,
                                    lotmara::fuzz::PcboardDatAndUsers, data, size);
}
