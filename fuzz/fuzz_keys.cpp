// PromptAndRead fed any bytes from the caller and any keys from the local
// keyboard: the answer it returns holds only characters 32-126, whatever came,
// or the session ends the door's way (ProgramExit).
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "door/prompt.h"
#include "fuzz_support.h"
#include "records/session.h"
#include "screen/caller_screen.h"
#include "system/door_error.h"

using namespace lotmara;
using lotmara::fuzz::Check;

namespace {

void CheckAnswer(const std::string& answer) {
  for (unsigned char c : answer)
    if (c < 32 || c > 126) fuzz::Broken("answer holds byte " + std::to_string(c));
  Check(TheCallerScreen().Row() >= 1 && TheCallerScreen().Row() <= 23,
        "cursorRow " + std::to_string(TheCallerScreen().Row()));
  Check(TheCallerScreen().Col() >= 1 && TheCallerScreen().Col() <= 80,
        "cursorCol " + std::to_string(TheCallerScreen().Col()));
}

// A key as the local keyboard decoder gives them: one character, or an
// extended key (0 and a scan code), the sysop's keys more often than chance.
std::string LocalKey(FuzzedDataProvider& in) {
  static const char kSysopScans[] = {0x48, 0x50, 0x4B, 0x4D, 0x47, 0x3D, 0x3E, 0x3F,
                                     0x41, 0x42, 0x43, 0x44, 0x2D, 0x31};
  const uint8_t b = in.ConsumeIntegral<uint8_t>();
  if (b == 0) return std::string(1, '\0') + static_cast<char>(in.ConsumeIntegral<uint8_t>());
  if (b <= sizeof kSysopScans) return std::string(1, '\0') + kSysopScans[b - 1];
  return std::string(1, static_cast<char>(b));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  fuzz::FuzzState& st = fuzz::Reset();
  const bool local = in.ConsumeIntegralInRange(0, 3) == 0;
  if (!local) fuzz::ConnectCaller(in.ConsumeBool());
  DoorSession& s = Session();
  if (local) {
    s.localMode = true;
    s.localDisplay = true;
    s.ansiMode = true;
    s.graphicsOn = true;
    s.sessionStarted = true;
  }
  s.localDisplay = in.ConsumeBool();

  struct Prompt {
    int maxLength, timeout;
    bool autoReturn, echo;
    int row, col;
    std::string text;
  };
  Prompt prompts[3];
  const int count = in.ConsumeIntegralInRange(1, 3);
  for (int i = 0; i < count; ++i) {
    Prompt& p = prompts[i];
    p.maxLength = in.ConsumeIntegralInRange(0, 200);
    p.timeout = in.ConsumeIntegralInRange(-200, 200);
    p.autoReturn = in.ConsumeIntegralInRange(0, 1) == 1;
    p.echo = in.ConsumeIntegralInRange(0, 1) == 1;
    p.row = in.ConsumeIntegralInRange(0, 23);
    p.col = in.ConsumeIntegralInRange(0, 80);
    p.text = in.ConsumeRandomLengthString(60);
  }
  // The rest alternates: a run of caller bytes, a run of local keys.
  while (in.remaining_bytes() > 0) {
    for (std::string run = in.ConsumeRandomLengthString(40); unsigned char c : run)
      st.line->incoming.push_back(c);
    for (int n = in.ConsumeIntegralInRange(0, 3); n > 0 && in.remaining_bytes() > 0; --n)
      st.keyboard.keys.push_back(LocalKey(in));
  }

  try {
    for (int i = 0; i < count; ++i) {
      const Prompt& p = prompts[i];
      CheckAnswer(PromptAndRead({.maxLength = p.maxLength,
                                 .timeoutSeconds = p.timeout,
                                 .echoFg = kLightGreen,
                                 .autoReturn = p.autoReturn,
                                 .prompt = p.text,
                                 .promptFg = kLightCyan,
                                 .promptRow = p.row,
                                 .promptCol = p.col,
                                 .echo = p.echo}));
    }
  } catch (const ProgramExit&) {
  } catch (const fuzz::OutOfTime&) {
  }
  return 0;
}
