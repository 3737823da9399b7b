// The one body of every drop-file target: the input is the drop file, read
// by the door's reader and, when that succeeds, written back and read again.
//
// A DoorError or ProgramExit is the door refusing a damaged file and is fine.
// Not fine: a crash or sanitizer report; a reader that changes any file; a
// writer that fails but leaves a file changed or a stray file behind; a file
// the door wrote back that its own reader then refuses.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "records/session.h"
#include "records/caller_info.h"
#include "dropfiles/dropfiles.h"
#include "fuzz_support.h"
#include "system/door_error.h"

namespace lotmara::fuzz {

// Every file of the working directory with its bytes.
inline std::map<std::string, std::string> Snapshot() {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(".", ec))
    files[e.path().filename().string()] = ReadFile(e.path().string());
  return files;
}

inline std::string Names(const std::map<std::string, std::string>& files) {
  std::string s;
  for (const auto& [name, bytes] : files) s += name + " ";
  return s;
}

// The files a format reads besides the drop file, written afresh per input.
using Beside = void (*)();

// The door state a reader expects before it runs (GTUSER.BBS takes the port
// and node as already set).
inline void BeforeRead(DropFileFormat format) {
  if (format == kFormatGtuser) {
    Caller().comPort = 1;
    Caller().node = 1;
  }
}

// With LOTMARA_FUZZ_VERBOSE set, says how each input ended (to check that
// the seeds reach the writer).
inline void Say(const std::string& what) {
  if (std::getenv("LOTMARA_FUZZ_VERBOSE")) std::fprintf(stderr, "%s\n", what.c_str());
}

// Reads the drop file at name; true when the reader accepted it.
inline bool ReadOnce(const std::string& name, DropFileFormat format) {
  Caller().dropFilePath = name;
  BeforeRead(format);
  const auto before = Snapshot();
  bool ok = true;
  try {
    ReadDropFile(format);
    Say("read " + name);
  } catch (const DoorError& e) {
    Say("read " + name + ": door error " + std::to_string(e.code()) + " on " + e.file());
    ok = false;
  } catch (const ProgramExit&) {
    Say("read " + name + ": program end");
    ok = false;
  }
  Check(Snapshot() == before, "reading " + name + " changed the files: " + Names(Snapshot()));
  return ok;
}

inline int RunDropFile(const std::string& name, DropFileFormat format, Beside beside,
                       const uint8_t* data, size_t size) {
  Reset();
  if (beside) beside();
  WriteFile(name, std::string_view(reinterpret_cast<const char*>(data), size));
  if (!ReadOnce(name, format)) return 0;

  // A session that spent a few minutes, then the write-back.
  Session().minutesLeftNow = static_cast<int16_t>(Caller().timeLimit - 5);
  Session().minutesUsedToday = 5;
  const auto before = Snapshot();
  bool written = true;
  try {
    WriteDropFile();
    Say("written back");
  } catch (const DoorError& e) {
    Say("write-back: door error " + std::to_string(e.code()) + " on " + e.file());
    written = false;
  }
  const auto after = Snapshot();
  if (!written) {
    Check(after == before, "a failed write-back changed the files: " + Names(after));
    return 0;
  }
  std::vector<std::string> added;
  for (const auto& [file, bytes] : after)
    if (!before.count(file)) added.push_back(file);
  Check(added.empty(), "the write-back left a stray file: " + Names(after));

  // What the door wrote, it reads again, in a fresh session.
  const auto files = after;
  Reset();
  for (const auto& [file, bytes] : files) WriteFile(file, bytes);
  Check(ReadOnce(name, format), "the door refuses the " + name + " it wrote back");
  return 0;
}

}  // namespace lotmara::fuzz
