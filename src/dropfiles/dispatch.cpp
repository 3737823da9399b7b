// Choosing the drop-file format by the path's name, and running its reader or writer.
#include <string>

#include "dropfiles/common.h"
#include "dropfiles/dropfiles.h"
#include "system/door_error.h"

namespace lotmara {

namespace {

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The location number each format's reader reports its errors at.
int LocationOf(DropFileFormat format) {
  switch (format) {
    case kFormatPcboardSys: return 50;
    case kFormatDoorSys: return 30;
    case kFormatCallinfo: return 20;
    case kFormatDorinfo: return 40;
    case kFormatSfdoors: return 120;
    case kFormatUserinfo: return 75;
    case kFormatGtuser: return 45;
    case kFormatTribbs: return 73;
    case kFormatDoor32: return 80;
    case kFormatChainTxt: return 85;
    default: return 0;
  }
}

}  // namespace

DropFileFormat FormatForPath(const std::string& path) {
  const std::string p = Upper(path);
  if (EndsWith(p, "PCBOARD.SYS")) return kFormatPcboardSys;
  if (EndsWith(p, "USERS.SYS")) return kFormatUsersSys;
  if (EndsWith(p, "DOOR.SYS")) return kFormatDoorSys;
  if (EndsWith(p, "CALLINFO.BBS")) return kFormatCallinfo;
  if (Right(p, 12).find("DORINFO") != std::string::npos) return kFormatDorinfo;
  if (EndsWith(p, "SFDOORS.DAT")) return kFormatSfdoors;
  if (EndsWith(p, "USERINFO.DAT")) return kFormatUserinfo;
  if (EndsWith(p, "GTUSER.BBS")) return kFormatGtuser;
  if (EndsWith(p, "TRIBBS.SYS")) return kFormatTribbs;
  if (EndsWith(p, "DOOR32.SYS")) return kFormatDoor32;
  if (EndsWith(p, "CHAIN.TXT")) return kFormatChainTxt;
  return kFormatNone;
}

namespace {

void ReadByFormat(DropFileFormat format, bool lineGiven) {
  CallerInfo& c = Caller();
  switch (format) {
    case kFormatPcboardSys: ReadPcboardSys(); break;
    case kFormatUsersSys: ReadUsersSys(); break;
    case kFormatDoorSys: ReadDoorSys(); break;
    case kFormatCallinfo: ReadCallinfo(); break;
    case kFormatDorinfo: ReadDorinfo(); break;
    case kFormatSfdoors: ReadSfdoors(); break;
    case kFormatUserinfo: {
      // The port, node and account data come from the DOOR.SYS beside it.
      const std::string userinfoPath = c.dropFilePath;
      struct Restore {
        std::string& field;
        std::string value;
        ~Restore() { field = value; }
      } restore{c.dropFilePath, userinfoPath};
      c.dropFilePath = ReplaceEnd(userinfoPath, 12, "DOOR.SYS");
      ReadDoorSys();
      c.dropFilePath = userinfoPath;
      ReadUserinfo();
      break;
    }
    case kFormatGtuser: ReadGtuser(); break;
    case kFormatTribbs: ReadTribbs(); break;
    case kFormatDoor32: ReadDoor32(lineGiven); break;
    case kFormatChainTxt: ReadChainTxt(); break;
    case kFormatNone: return;
  }
  // A caller without a name would share one auction identity with every
  // other nameless caller: no BBS hands a door such a caller.
  if (Trim(c.fullName).empty())
    Refuse({LocationOf(format), c.dropFilePath}, kErrInputPastEnd, "the caller's name is empty");
  // The first name as the start-up completes it; the writer must see it as
  // read, not as a change the door made.
  if (c.firstName.empty()) {
    auto blank = c.fullName.find(' ');
    if (blank != std::string::npos) c.firstName = c.fullName.substr(0, blank);
  }
  if (format != kFormatPcboardSys && format != kFormatUsersSys && format != kFormatGtuser &&
      format != kFormatDoor32)
    NoteFieldsAsRead();  // the formats written back line by line
}

}  // namespace

void ReadDropFile(DropFileFormat format, bool lineGiven) {
  try {
    ReadByFormat(format, lineGiven);
  } catch (const DoorError&) {
    // A reader may have set fields before it refused: a writer would give
    // the BBS back a record made of them.
    Caller().dropFileRefused = true;
    throw;
  }
}

bool WriteDropFile() {
  if (Caller().dropFileRefused) return true;  // the BBS's file stays as it is
  switch (Caller().dropFileFormat) {
    case kFormatPcboardSys: WritePcboardSys(); return true;
    case kFormatUsersSys: WriteUsersSys(); return true;
    case kFormatDoorSys: WriteDoorSys(); return true;
    case kFormatCallinfo: WriteCallinfo(); return true;
    case kFormatDorinfo: WriteDorinfo(); return true;
    case kFormatSfdoors: WriteSfdoors(); return true;
    case kFormatUserinfo: WriteUserinfo(); return true;
    case kFormatTribbs: WriteTribbs(); return true;
    case kFormatChainTxt: WriteChainTxt(); return true;
    case 5:
    case kFormatGtuser:
    case kFormatDoor32: return true;  // nothing to write back
    default: return false;
  }
}

}  // namespace lotmara
