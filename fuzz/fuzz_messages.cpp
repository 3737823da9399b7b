// A seller's message file 1.MSG of any bytes, shown to the caller it names:
// the screen stays in bounds and the message is deleted once shown; a
// message for someone else is left as it was.
#include <string>

#include "auction/screens.h"
#include "fuzz_support.h"
#include "records/caller_info.h"
#include "records/session.h"
#include "screen/caller_screen.h"
#include "system/door_error.h"

using namespace lotmara;
using lotmara::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FuzzState& st = fuzz::Reset();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  // The caller is the one the first line names, unless the input's last
  // byte is odd; both ANSI and plain callers.
  const bool addressed = size == 0 || (data[size - 1] & 1) == 0;
  fuzz::ConnectCaller(size == 0 || (data[size - 1] & 2) == 0);
  std::string first = bytes.substr(0, bytes.find('\n'));
  if (!first.empty() && first.back() == '\r') first.pop_back();
  // Somebody else: a name that differs from the first line in its first
  // letter, since names are compared as stored (cut to their width).
  const bool startsWithQ = !first.empty() && (first[0] == 'Q' || first[0] == 'q');
  Caller().fullName = addressed ? first : startsWithQ ? "Z Other" : "Q Other";
  fuzz::WriteFile("1.MSG", bytes);
  for (int n = 0; n < 4; ++n) st.line->incoming.push_back('\r');

  bool shown = false;
  try {
    CheckMessages();
    shown = !fuzz::FileExists("1.MSG");
  } catch (const ProgramExit&) {
    return 0;
  } catch (const fuzz::OutOfTime&) {
    fuzz::Broken("the message pause never ended");
  }
  Check(TheCallerScreen().Row() >= 1 && TheCallerScreen().Row() <= 23,
        "cursorRow " + std::to_string(TheCallerScreen().Row()));
  Check(TheCallerScreen().Col() >= 1 && TheCallerScreen().Col() <= 80,
        "cursorCol " + std::to_string(TheCallerScreen().Col()));
  if (!shown) Check(fuzz::ReadFile("1.MSG") == bytes, "a message not shown was changed");
  if (!addressed) Check(!shown, "a message for someone else was shown");
  return 0;
}
