// The drop-file readers and writers, one pair per format family.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "records/caller_info.h"
#include "system/door_error.h"

namespace lotmara {

// The format a drop-file path names by its end (tested in upper case, in the
// door's order); kFormatNone when it names none.
DropFileFormat FormatForPath(const std::string& path);

// Returns only when path can be opened for reading; otherwise shows "Error
// reading System File!!" on the local screen, waits 4 seconds or for a key and
// throws DoorError 53 at location.
void CheckDropFile(const std::string& path, int location);

void ReadPcboardSys();
void WritePcboardSys();
void ReadUsersSys();
void WriteUsersSys();
void ReadPcboardDat();
// What a reader left out and the session survives (PCBoard files read without
// PCBOARD.DAT), once, for the error log.
std::optional<DoorError> TakeReaderNote();
int32_t DayNumber(int year, int month, int day);

void ReadDoorSys();
void WriteDoorSys();

void ReadCallinfo();
void WriteCallinfo();
void ReadDorinfo();
void WriteDorinfo();
void ReadGtuser();

void ReadSfdoors();
void WriteSfdoors();
void ReadUserinfo();
void WriteUserinfo();
void ReadTribbs();
void WriteTribbs();

// DOOR32.SYS is read only. It also decides the caller's line (see door32.cpp):
// lineGiven, the door was given its line (--line or LOTMARA_LINE).
void ReadDoor32(bool lineGiven);

void ReadChainTxt();
void WriteChainTxt();

// Reads the drop file that CallerInfo::dropFilePath names, by its format
// (USERINFO.DAT after the DOOR.SYS beside it). GTUSER.BBS expects comPort and
// node already set. lineGiven: the door was given its line (--line or
// LOTMARA_LINE), which then wins over what DOOR32.SYS says of it. A refusal
// (a DoorError) marks the caller's file refused.
void ReadDropFile(DropFileFormat format, bool lineGiven = false);
// Writes it back by dropFileFormat. Codes 5 and 9 write nothing, nor does a
// file its reader refused; returns
// false for a code the door does not know (0 when no drop file was read).
bool WriteDropFile();

}  // namespace lotmara
