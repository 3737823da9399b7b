// A PCBOARD.SYS session on any PCBOARD.DAT: the line that names the users
// file and the line that sets the sysop's next flag.
#include "fuzz_dropfile.h"
#include "pcboard_files.h"

namespace {

// The input, written as PCBOARD.DAT beside a sound drop file and users file.
std::string datBytes;
void Beside() {
  lotmara::fuzz::PcboardSysAndUsers();
  lotmara::fuzz::WriteFile("PCBOARD.DAT", datBytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  datBytes.assign(reinterpret_cast<const char*>(data), size);
  // The drop file RunDropFile writes is the sound record; the input goes beside it.
  const std::string pcb = lotmara::fuzz::PcboardSysBytes();
  return lotmara::fuzz::RunDropFile("PCBOARD.SYS", lotmara::kFormatPcboardSys, Beside,
                                    reinterpret_cast<const uint8_t*>(pcb.data()), pcb.size());
}
