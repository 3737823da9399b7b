/*
 * Ends a session: says goodbye, writes the drop file back, closes the line and ends the program
 * with the exit code it was given. The goodbye goes out first, while the line is still open. A
 * session started locally leaves early, with neither the drop file nor the line touched here.
 */
#include "door/farewell.h"

#include <algorithm>

#include "records/session.h"
#include "door/supervise.h"
#include "records/caller_info.h"
#include "dropfiles/dropfiles.h"
#include "screen/output.h"
#include "screen/print.h"
#include "screen/shown_text.h"
#include "screen/video.h"
#include "system/door_error.h"
#include "system/host.h"
#include "system/serial.h"
#include "system/services.h"
#include "system/text.h"

namespace lotmara {

namespace {

// One farewell line: centred by the terminal's ANSI positioning, or by
// leading blanks measured on the plain text for a plain caller.
void FarewellLine(const std::string& marked, const std::string& measured, int fg, bool lineBreak) {
  if (Session().ansiMode) {
    PrintAt(marked, {.fg = fg, .newLine = lineBreak, .align = Align::kCentre, .markup = true});
  } else {
    // Only the length of measured counts, so the marker characters in marked do not shift a plain
    // caller's line.
    std::string blanks(FarewellIndent(static_cast<int>(measured.size())), ' ');
    PrintAt(blanks + marked, {.fg = fg, .newLine = lineBreak, .markup = true});
  }
}

}  // namespace

int FarewellIndent(int length) {
  const int free = 80 - std::min(length, 78);
  int half = free / 2;
  // A length of 37 leaves 43 free, and 21.5 becomes 22; a length of 35 leaves 45, and 22.5 stays
  // at 22.
  if (free % 2 != 0 && half % 2 != 0) ++half;  // x.5 goes to the even neighbour
  return half;
}

void ReturnToBbs(const std::string& farewell, int exitCode) {
  DoorSession& s = Session();
  CallerInfo& c = Caller();
  BeginEnding();
  if (s.startedLocal) {
    TheHost().console.Write("\r\nReturning you to DOS\r\n");
    FinalWords() += "Returning you to DOS\n";
    EndProgram(exitCode);
  }
  // Other values, such as the "N" of a fault ending, leave out the thanks.
  if (farewell == "Y" || farewell == "y") {
    NewLines(1);
    FarewellLine("Thank you for using ^" + s.doorTitle + "^", "Thank YOU FOR USING " + s.doorTitle,
                 14, true);
    NewLines(1);
    const std::string board = ShownText(Trim(c.boardName));
    FarewellLine("Please wait while |" + board + "| reloads.",
                 "PLEASE WAIT WHILE " + board + " RELOADS.", 11, false);
    PrintAt(" ", {.newLine = true});
  }
  // A failed write is shown on the local console only; the line is still closed and the exit code
  // stays the same.
  if (!WriteDropFile()) {
    ConsoleModel& con = TheHost().console;
    con.ClearAll();
    con.Write("\a");
    DrawBigText("ERROR!", "#", 8, 20, MakeAttribute(31, 4));
    con.Locate(20, 20);
    con.SetColour(15, 0);
    con.Write("Error writing System File!!");
    Delay(4);
  }
  if (SerialIsOpen()) SerialClose();
  EndProgram(exitCode);
}

}  // namespace lotmara
