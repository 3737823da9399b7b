// Formats still being built: each fails as a missing file would.
#include "dropfiles/dropfiles.h"
#include "system/door_error.h"

namespace lotmara {
namespace {
// Every function here ends in NotYet, which throws DoorError with kErrFileNotFound before any
// caller or session state is touched, so a caller must be ready for the throw. Because it is
// noreturn, DayNumber needs no return value.
[[noreturn]] void NotYet() { throw DoorError(kErrFileNotFound, 0, "drop file"); }
}  // namespace
void ReadPcboardSys() { NotYet(); }
void WritePcboardSys() { NotYet(); }
void ReadUsersSys() { NotYet(); }
void WriteUsersSys() { NotYet(); }
void ReadPcboardDat() { NotYet(); }
int32_t DayNumber(int, int, int) { NotYet(); }
void ReadCallinfo() { NotYet(); }
void WriteCallinfo() { NotYet(); }
void ReadDorinfo() { NotYet(); }
void WriteDorinfo() { NotYet(); }
void ReadGtuser() { NotYet(); }
void ReadSfdoors() { NotYet(); }
void WriteSfdoors() { NotYet(); }
void ReadUserinfo() { NotYet(); }
void WriteUserinfo() { NotYet(); }
void ReadTribbs() { NotYet(); }
void WriteTribbs() { NotYet(); }
}  // namespace lotmara
