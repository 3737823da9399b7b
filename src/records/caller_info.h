// The caller and the line as the BBS's drop file gives them, kept whole so
// that the drop file can be written back. Plain data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lotmara {

// Format codes in CallerInfo::dropFileFormat.
enum DropFileFormat : int16_t {
  kFormatNone = 0,
  kFormatPcboardSys = 1,
  kFormatUsersSys = 2,
  kFormatDoorSys = 3,
  kFormatCallinfo = 4,
  kFormatDorinfo = 6,
  kFormatSfdoors = 7,
  kFormatUserinfo = 8,
  kFormatGtuser = 9,
  kFormatTribbs = 10,
  kFormatDoor32 = 11,
  kFormatChainTxt = 12,
};

// PCBOARD.SYS and USERS.SYS: the PCBoard records, with a one-byte security
// level and the sysop's "next" flag.
inline bool IsPcboardFormat(int16_t format) {
  return format == kFormatPcboardSys || format == kFormatUsersSys;
}

struct CallerInfo {
  // Shared by several formats.
  std::string fullName, firstName, lastName, alias, password;
  std::string city, homePhone, dataPhone, birthDate, userComment;
  int32_t securityLevel = 0;
  int16_t userRecord = 0;
  int16_t timesOn = 0;
  std::string lastDateOn, lastTimeOn, expiryDate, lastScanDate;
  std::string expertMode, protocol, conferences, conference;
  int16_t pageLength = 0;
  int32_t uploads = 0, downloads = 0;
  int32_t downloadKToday = 0, downloadKLimit = 0;
  int32_t filesToday = 0, filesLimit = 0;
  int32_t uploadKTotal = 0, downloadKTotal = 0;
  int16_t doorsOpened = 0;
  int32_t messagesLeft = 0;
  int16_t node = 0;
  int16_t comPort = 0;
  std::string comPortName;
  std::string baudRate, lockedBaud;
  int16_t errorCorrecting = 0;
  int16_t timeLimit = 0;
  std::string logonTime;
  int16_t logonMinute = 0;
  std::string graphicsMode;
  std::string sysopNextFlag = " ";
  int16_t printerOn = 0, pageBell = 0, callerAlarm = 0;
  std::string boardName, dropBoardName;
  std::string sysopName, cfgSysopFirst, cfgSysopLast;
  std::string dropFilePath;   // as configured: trimmed, placeholders expanded
  int16_t dropFileFormat = 0; // 1-4, 6-12 (5 unused); 0 when none was read
  bool dropFileRefused = false;  // its reader refused it: nothing is written back

  // How the file read ended its lines, so the writer ends them the same way.
  bool lfLineEnds = false;

  // A text drop file as read, so that the writer can give back every line
  // whose field the door did not change byte for byte, and every line after
  // the ones its format defines.
  struct TextImage {
    std::vector<std::string> lines;     // every line, untrimmed, without its end
    std::vector<std::string> ends;      // each line's end: CR LF, LF, CR CR LF, or "" at the end
    std::vector<std::string> readBack;  // per format line: what the writer made of it just after reading
    std::string bom;                    // a UTF-8 byte-order mark before line 1
    std::string tail;                   // a DOS end-of-file mark and whatever followed it
  };
  TextImage dropFileText;

  // PCBoard (PCBOARD.SYS, USERS.SYS, PCBOARD.DAT, the users file).
  std::vector<uint8_t> pcboardSysRecord;  // 128 bytes plus any bytes after it
  std::vector<uint8_t> usersFileRecord;   // 400 bytes
  std::vector<uint8_t> usersSysRecord;    // 258 or 285 bytes plus any after
  int16_t usersSysVersion = 0;
  int16_t elapsedTimeOn = 0;
  std::string usersFilePath;
  bool usersFileLeftOut = false;  // no PCBOARD.DAT: the users file is neither read nor written

  // DOOR.SYS.
  std::string doorSysBaud;
  int16_t dataBits = 0;
  std::string secondsLeftText, mainDirectory, genDirectory, doorSysSysop;
  std::string eventTime, ansiNgText, lockingText;
  int16_t defaultColour = 0, timeCredits = 0;

  // CALLINFO.BBS.
  std::string callinfoLine10, callinfoLine11;
  int32_t callinfoLine16 = 0;
  std::string callinfoLine18, callinfoLine24, callinfoLine27, callinfoLine28;
  std::string callinfoLine32, connectInfo, callinfoLine34, callinfoLine36;

  // DORINFOx.DEF.
  std::string dorinfoSysopFirst, dorinfoSysopLast, dorinfoBaudLine, dorinfoLine6, dorinfoLine13;

  // SFDOORS.DAT.
  int32_t sfdoorsLine8 = 0;
  std::string sfdoorsLine9, sfdoorsAnsiText;
  int16_t timeAllowed = 0;
  int32_t logonSeconds = 0;
  int32_t sfdoorsLine16 = 0;
  std::string sfdoorsLine16Text;  // line 16 as read, written back unchanged
  std::string sfdoorsLine17, sfdoorsLine18, sfdoorsLine19, sfdoorsLine20;
  std::string sfdoorsLine22, sfdoorsLine23;
  int32_t sfdoorsLine25 = 0;
  std::string sfdoorsLine33;

  // USERINFO.DAT.
  std::string userinfoLine3, userinfoLine4, userinfoLine6, userinfoLine7, userinfoLine9;
  int16_t userinfoLine10 = 0, userinfoLine11 = 0;
  std::string userinfoLine12;
  int16_t userinfoLine13 = 0;
  std::string userinfoLine14, userinfoLine15, userinfoLine16;
  int32_t userinfoLine17 = 0, userinfoLine18 = 0;
  std::string userinfoLine19;

  // TRIBBS.SYS.
  std::string tribbsLine15;

  // DOOR32.SYS.
  int16_t door32CommType = 0;
  int32_t door32Handle = 0;
  int32_t door32UserRecord = 0;
  int16_t door32Emulation = 0;

  // CHAIN.TXT.
  int32_t chainSecondsOn = 0;  // line 25: the caller's seconds on when the door began
};

// The caller of this process.
CallerInfo& Caller();

}  // namespace lotmara
