// How the door was started: the program's arguments and the DOS-style
// command line among them, read once at the start into one value.
#pragma once

#include <cstdint>
#include <string>

namespace lotmara {

// The switches of a command line as the BBS gave it: the configuration path
// keeps its case; the switches are found in upper case. IRQ comes from the
// environment variable IRQ with "%IRQ%".
struct CommandLine {
  std::string upper;       // leading blanks removed, a-z in upper case
  std::string configPath;  // up to the first blank, trimmed, as typed
  bool local = false;      // LOCAL: the sysop's own session at the keyboard
  bool fossil = false;     // /FD: the line opened FOSSIL-style
  bool qemm = false;       // /QEMM: no environment report on screen or in the log
  int16_t irq = 0;
};
CommandLine ParseCommandLine(const std::string& given);

// The program's arguments: GNU-style long options for Linux hosts, and the
// DOS-style words (configuration path, LOCAL, /FD, /IRQ, /QEMM) joined by
// blanks into the command line the door reads as a BBS gives it.
struct Arguments {
  bool help = false;
  bool version = false;
  std::string node;       // --node: fills %PCBNODE% and %WCNODEID%
  std::string dropFile;   // --dropfile: replaces configuration line 1
  std::string directory;  // --directory: the door's directory
  std::string line;       // the caller's line: --line, else LOTMARA_LINE; empty: none given
  bool view = false;      // --view: the sysop's view also beside a socket line
  std::string dosLine;
  CommandLine command;    // dosLine's switches
  std::string error;      // a usage error, for standard error
};
// lineVariable is LOTMARA_LINE's value (null when unset): the line when
// --line gives none.
Arguments ParseArguments(int argc, char** argv, const char* lineVariable = nullptr);
// Whether a --line value names a line: stdio, fd:N, tcp:..., unix:... or a
// device path.
bool IsLineSetting(const std::string& value);
// Whether a line setting names a socket the door connects to.
bool IsSocketSetting(const std::string& value);
// The --help text.
extern const char* const kUsageText;

}  // namespace lotmara
