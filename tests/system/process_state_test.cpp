// The process state: parts made on first use, a fresh state starting over,
// and the parts destroyed newest first with the state still in use.
#include "records/process_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/session.h"
#include "system/file_ops.h"
#include "system/host.h"

namespace lotmara {
namespace {

std::vector<std::string>& Ended() {
  static std::vector<std::string> ended;
  return ended;
}

struct Counter {
  int value = 0;
};
struct First {
  ~First() { Ended().push_back("first"); }
};
// Its destructor reaches for a part destroyed before it, which is made again
// and must be destroyed too.
struct Second {
  ~Second() {
    Ended().push_back("second");
    ProcessPart<Counter>().value = 7;
  }
};

TEST(ProcessStateTest, APartIsMadeOnceAndAFreshStateStartsOver) {
  ProcessState a;
  {
    ProcessState::Use use(a);
    ProcessPart<Counter>().value = 3;
    EXPECT_EQ(ProcessPart<Counter>().value, 3);
    Session().ansiMode = -1;
    FinalWords() = "said";
    Ops().fsync = nullptr;
    ProcessState b;
    {
      ProcessState::Use inner(b);
      EXPECT_EQ(ProcessPart<Counter>().value, 0);
      EXPECT_EQ(Session().ansiMode, DoorSession{}.ansiMode);
      EXPECT_EQ(FinalWords(), "");
      EXPECT_EQ(Ops().fsync, SystemFileOps().fsync);
    }
    EXPECT_EQ(ProcessPart<Counter>().value, 3) << "the state before comes back";
    EXPECT_EQ(FinalWords(), "said");
  }
  EXPECT_EQ(&ProcessState::Current() == &a, false);
}

TEST(ProcessStateTest, PartsEndNewestFirstAndOneMadeAgainLateEndsToo) {
  Ended().clear();
  {
    ProcessState s;
    ProcessState::Use use(s);
    ProcessPart<First>();
    ProcessPart<Counter>();
    ProcessPart<Second>();
  }
  EXPECT_EQ(Ended(), (std::vector<std::string>{"second", "first"}));
}

}  // namespace
}  // namespace lotmara
