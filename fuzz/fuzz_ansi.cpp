// The local console's ANSI interpreter: any byte stream, cut anywhere, leaves
// the same screen as the stream written whole, with the cursor on the screen
// and the text window as it was set.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "fuzz_support.h"
#include "system/console.h"

using lotmara::ConsoleModel;
using lotmara::fuzz::Broken;
using lotmara::fuzz::Check;

namespace {

void CheckCursor(const ConsoleModel& m, const char* which) {
  if (m.CursorRow() < 1 || m.CursorRow() > ConsoleModel::kRows || m.CursorCol() < 1 ||
      m.CursorCol() > ConsoleModel::kCols)
    Broken(std::string(which) + ": cursor at " + std::to_string(m.CursorRow()) + "," +
           std::to_string(m.CursorCol()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const int top = in.ConsumeIntegralInRange(1, ConsoleModel::kRows);
  const int bottom = in.ConsumeIntegralInRange(top, ConsoleModel::kRows);
  const bool windowed = in.ConsumeBool();
  const uint32_t cutSeed = in.ConsumeIntegral<uint32_t>();
  const std::string bytes = in.ConsumeRemainingBytesAsString();

  ConsoleModel whole, pieces;
  if (windowed) {
    whole.SetWindow(top, bottom);
    pieces.SetWindow(top, bottom);
  }
  const int wantTop = whole.WindowTop(), wantBottom = whole.WindowBottom();

  whole.Write(bytes);
  CheckCursor(whole, "whole");

  // Cuts of 1 to 8 bytes, chosen by a small generator so the cuts vary with
  // the input without taking bytes from the stream.
  uint32_t r = cutSeed | 1;
  for (size_t at = 0; at < bytes.size();) {
    r = r * 1103515245u + 12345u;
    size_t n = 1 + (r >> 16) % 8;
    if (n > bytes.size() - at) n = bytes.size() - at;
    pieces.Write(std::string_view(bytes).substr(at, n));
    CheckCursor(pieces, "pieces");
    at += n;
  }

  Check(whole.WindowTop() == wantTop && whole.WindowBottom() == wantBottom, "window moved");
  Check(pieces.WindowTop() == wantTop && pieces.WindowBottom() == wantBottom,
        "window moved (pieces)");
  if (whole.ReadScreen() != pieces.ReadScreen())
    Broken("cut stream leaves another screen\nwhole:\n" + whole.Dump() + "\npieces:\n" + pieces.Dump());
  Check(whole.CursorRow() == pieces.CursorRow() && whole.CursorCol() == pieces.CursorCol(),
        "cut stream leaves the cursor elsewhere");
  Check(whole.Attribute() == pieces.Attribute(), "cut stream leaves another colour");
  Check(whole.WrapPending() == pieces.WrapPending(), "cut stream leaves another wrap state");
  Check(whole.TakeBells() == pieces.TakeBells(), "cut stream rings another number of bells");
  return 0;
}
