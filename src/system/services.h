// Environment probes, delays, time-slice release and the file services.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lotmara {

// Probes. On this host: the kernel's major and minor version stand for the DOS
// version (never below 3); Windows, DESQview and EMS are absent (0, 0); SHARE
// is loaded (-1), since the host always shares files; the processor class is 4.
void DosVersion(int16_t& major, int16_t& minor);
void WindowsVersion(int16_t& major, int16_t& minor);
void DesqviewVersion(int16_t& major, int16_t& minor);
void CpuClass(int16_t& cls);
void EmsVersion(int16_t& major, int16_t& minor);
void ShareLoaded(int16_t& flag);

// A write past the file-size limit fails with EFBIG (disk full to the door)
// instead of killing the process, so the error trap can log it.
void IgnoreFileSizeSignal();

// 64 bits from the system's random source, for a key no other use may share.
uint64_t RandomBits();

// Sleeps about n seconds (the view is refreshed first); 0 returns at once.
void Delay(int seconds);
// Gives the processor to others for a moment.
void ReleaseTimeSlice();

// A name is used up to its first NUL or its 79th character.
std::string DosName(const std::string& name);
// 0 when the file or directory exists, -1 when it does not (and for "").
int16_t FileMissing(const std::string& name);
// -1 when the file can be opened for reading, else 0 (and for "").
int16_t FileExists(const std::string& name);
// 0 on success, 2 file not found (and for ""), 3 path not found, 5 access
// denied, 19+ a device error.
void DeleteFile(const std::string& name, int16_t& result);

// The path to open for a name given by DOS conventions: the path itself when
// it exists, else the one entry of its directory whose name equals the last
// component ignoring case, else the path unchanged.
// The files a DOS name stands for: the exact name when it exists, else every
// name in its directory that matches it in any letter case (sorted).
std::vector<std::string> DosNameMatches(const std::string& path);
std::string ResolveDosName(const std::string& path);

// The mode the door's own files are created with, before the umask: the
// callers' addresses and phone numbers they hold are never world-readable,
// and a group-shared door directory works with umask 002.
inline constexpr unsigned kDataFileMode = 0660;

}  // namespace lotmara
