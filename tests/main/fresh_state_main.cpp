// The test programs' main: every test runs on a process state of its own, made
// before its fixture and destroyed after it, so no test sees what another left.
#include <gtest/gtest.h>

#include <memory>

#include "records/process_state.h"

namespace {

class FreshProcessStatePerTest final : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override {
    state_ = std::make_unique<lotmara::ProcessState>();
    use_ = std::make_unique<lotmara::ProcessState::Use>(*state_);
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    state_.reset();
    use_.reset();
  }

 private:
  std::unique_ptr<lotmara::ProcessState> state_;
  std::unique_ptr<lotmara::ProcessState::Use> use_;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshProcessStatePerTest);
  return RUN_ALL_TESTS();
}
