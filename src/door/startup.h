// The session start-up from command line, configuration file and drop file.
#pragma once

#include <cstdint>
#include <string>

namespace lotmara {

void StartSession();

// The switches of a command line as the BBS gave it: the configuration path
// keeps its case; the switches are found in upper case. IRQ comes from the
// environment variable IRQ with "%IRQ%".
struct CommandLine {
  std::string upper;       // leading blanks removed, a-z in upper case
  std::string configPath;  // up to the first blank, trimmed, as typed
  bool local = false;
  bool fossil = false;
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
  std::string line;       // --line: as LOTMARA_LINE
  bool view = false;      // --view: the sysop's view also beside a socket line
  std::string dosLine;
  std::string error;      // a usage error, for standard error
};
Arguments ParseArguments(int argc, char** argv);
// Whether a --line value names a line: stdio, fd:N, tcp:..., unix:... or a
// device path.
bool IsLineSetting(const std::string& value);
// Remembers the node and drop file for StartSession.
void SetArguments(const Arguments& args);
// The --help text.
extern const char* const kUsageText;

// A path with every placeholder (%PCBDRIVE%, %PCBDIR%, %PCBNODE%, %WCNODEID%,
// in any case, each time it occurs) replaced: the node from --node, else the
// environment variable (empty when unset).
std::string ExpandDropFilePath(std::string path);
void FlushInput(int mode);
void DetectGraphics();
// Opens the caller's line (FOSSIL-style with /FD) and arms carrier-loss
// handling; used at start-up and by the port reset.
void OpenCallerLine();
// Closes the door's configuration file that StartSession leaves open.
void CloseConfigFile();

// The sysop's view and keyboard on the controlling terminal. At the start
// they open by the LOTMARA_LINE setting alone (a LOCAL session: always; an
// unset line: only with --view); once the drop file has named the line they
// stay only where that line is not, before any key is read. Beside a socket
// the host hands over (inherited or connected back to) the view opens only
// with --view: such a host's terminal is seldom watched. Closing puts the
// terminal back and prints the final words on standard error, or, where
// standard error reaches the caller, only what the caller is to be told.
void OpenSysopTerminal(bool localSession);
void CloseSysopTerminal();
bool SysopViewOpen();  // the view is drawn on the sysop's terminal

}  // namespace lotmara
