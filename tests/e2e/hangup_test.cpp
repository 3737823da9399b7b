// A caller who hangs up at any prompt of a session: for each prompt of a
// scripted visit (list an item, bid on it, delete it), one run that answers
// the prompts before it and then drops the line there. Every run ends the
// door normally, writes the drop file back and leaves the item file whole.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/caller_session.h"
#include "support/door_files.h"
#include "support/pty_door.h"

namespace lotmara::testing {
namespace {

constexpr int kWaitMs = 20000;
constexpr int kQuietMs = 150;

// A prompt, by a piece of its text as sent on the line, and the answer given.
struct Step {
  const char* prompt;
  const char* answer;
};

const Step kVisit[] = {
    {"to Continue", "\r"},                // the opening screen
    {"either expressed or implied.", "\r"},  // the disclaimer
    {"Please Enter Selection", "3"},      // main menu: add an item
    {"Short Description", "lamp\r"},
    {"MINIMUM Bid", "5\r"},
    {"How Many Days", "3\r"},
    {"BLANK Line to End", "/Q\r"},
    {"ave Item or", "S\r"},
    {"Please Enter Selection", "1"},      // main menu: view / bid
    {"Selection >", "3"},                 // an individual item
    {"Item Number To Read", "1\r"},
    {"uit : ", "B\r"},
    {"Enter Your Bid", "10\r"},
    {"Street Address", "1 Main St\r"},
    {"CITY/STATE", "Town\r"},
    {"Voice Phone", "555-1\r"},
    {"Your Bid Has Been Entered", "\r"},
    {"to Continue", "\r"},                // the end of the single item
    {"Selection >", "5"},
    {"Please Enter Selection", "2"},      // main menu: the caller's items
    {"elete", "D\r"},
    {"to Continue", "\r"},
    {"Please Enter Selection", "6"},      // quit
};
constexpr int kSteps = static_cast<int>(std::size(kVisit));

struct RunResult {
  std::string failure;  // empty when the run held up
  long itemBytes = -1;  // the item file's size afterwards
};

// Answers the first `answered` prompts, then hangs up at the next one (or,
// with every prompt answered, lets the door quit).
RunResult Visit(int answered) {
  RunResult result;
  PtyDoor door;
  WriteDoorSysFiles(door);
  // The door writes a new file in its place: a new inode tells that it did.
  struct stat before {};
  ::stat((door.Dir() + "/DOOR.SYS").c_str(), &before);
  if (!door.Start(DoorOnLine())) return {door.Failure()};
  std::size_t mark = 0;  // prompts are looked for in what came after the last answer
  for (int k = 0; k <= answered && k < kSteps; ++k) {
    const Step& step = kVisit[k];
    if (!door.WaitFor([&] { return door.LineBytes().find(step.prompt, mark) != std::string::npos; },
                      kWaitMs) ||
        !door.WaitQuiet(kQuietMs, kWaitMs))
      return {"prompt " + std::to_string(k) + " (" + step.prompt + ") not seen\n" + door.Describe()};
    if (k == answered) break;
    mark = door.LineBytes().size();
    door.SendLine(step.answer);
  }
  if (answered < kSteps) door.HangUpLine();
  std::optional<int> code = door.WaitExit(kWaitMs);
  if (code != 0)
    return {"exit " + (code ? std::to_string(*code) : std::string("timed out")) + "\n" + door.Describe()};
  std::string written = door.ReadFile("DOOR.SYS");
  struct stat after {};
  ::stat((door.Dir() + "/DOOR.SYS").c_str(), &after);
  if (after.st_ino == before.st_ino || written.find("Ada Lovelace") == std::string::npos)
    return {"DOOR.SYS not written back"};
  struct stat st {};
  if (::stat((door.Dir() + "/auction.dat").c_str(), &st) == 0 && st.st_size % 729 != 0)
    return {"auction.dat of " + std::to_string(st.st_size) + " bytes"};
  result.itemBytes = st.st_size;
  return result;
}

TEST(HangUpTest, EveryPromptOfAVisitSurvivesAHangUp) {
  std::vector<RunResult> results(kSteps + 1);
  std::atomic<int> next{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 6; ++w)
    workers.emplace_back([&] {
      for (int k; (k = next.fetch_add(1)) <= kSteps;) results[k] = Visit(k);
    });
  for (std::thread& t : workers) t.join();
  // The script did its work: the item is listed from the save on, and
  // deleted at the end.
  EXPECT_EQ(results[8].itemBytes, 729);
  EXPECT_EQ(results[20].itemBytes, 729);
  EXPECT_EQ(results[kSteps].itemBytes, 0);
  for (int k = 0; k <= kSteps; ++k)
    EXPECT_EQ(results[k].failure, "") << (k < kSteps ? "hanging up at prompt " : "the whole visit ")
                                      << k << " (" << (k < kSteps ? kVisit[k].prompt : "") << ")";
}

}  // namespace
}  // namespace lotmara::testing
